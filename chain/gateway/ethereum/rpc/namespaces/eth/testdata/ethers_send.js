// Signs and sends a transaction through the gateway at argv[2] with the key
// argv[3], reads back the canned transaction argv[5], calls and estimates
// against argv[4] and checks an eth_sign answer of the unlocked key;
// prints what the end-to-end test compares as one JSON line.
const ethers = require(process.env.ZYX_ETHERS_DIR + "/node_modules/ethers");

(async () => {
  const [url, key, to, canned] = process.argv.slice(2);
  const provider = new ethers.JsonRpcProvider(url, undefined, { staticNetwork: true, batchMaxCount: 1 });
  try {
    const wallet = new ethers.Wallet(key, provider);
    const raw = await wallet.signTransaction({
      type: 0, chainId: 8, nonce: 3, gasPrice: 1000000000n, gasLimit: 21000n, to, value: 1n,
    });
    const computed = ethers.Transaction.from(raw).hash;
    const sent = await provider.broadcastTransaction(raw);

    const tx = await provider.getTransaction(canned);
    const receipt = await provider.getTransactionReceipt(canned);
    const message = "hello gateway";
    const signature = await provider.send("eth_sign", [wallet.address, ethers.hexlify(ethers.toUtf8Bytes(message))]);
    const out = {
      sameHash: sent.hash === computed,
      sent: sent.hash,
      tx: { hash: tx.hash, from: tx.from, nonce: tx.nonce, blockNumber: tx.blockNumber, value: tx.value.toString() },
      receipt: { status: receipt.status, gasUsed: receipt.gasUsed.toString(), from: receipt.from, logs: receipt.logs.length },
      call: await provider.call({ to, data: "0x70a08231" }),
      estimate: (await provider.estimateGas({ to, value: 1n })).toString(),
      signer: ethers.verifyMessage(message, signature) === wallet.address,
    };
    console.log(JSON.stringify(out));
  } finally {
    provider.destroy();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
