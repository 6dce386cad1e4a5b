// Sends a legacy transfer of 1 wei to argv[4], signed by ethers with the key
// argv[3], through the gateway at argv[2] and waits for its receipt; prints
// what the process test compares as one JSON line.
const ethers = require(process.env.ZYX_ETHERS_DIR + "/node_modules/ethers");

(async () => {
  const [url, key, to] = process.argv.slice(2);
  const provider = new ethers.JsonRpcProvider(url);
  try {
    const wallet = new ethers.Wallet(key, provider);
    const sent = await wallet.sendTransaction({ type: 0, nonce: 3, gasPrice: 1000000000n, gasLimit: 21000n, to, value: 1n });
    const receipt = await sent.wait(1, 20000);
    console.log(JSON.stringify({
      hash: sent.hash,
      type: sent.type,
      receipt: {
        hash: receipt.hash,
        status: receipt.status,
        block: receipt.blockNumber,
        gasUsed: receipt.gasUsed.toString(),
        from: receipt.from,
        to: receipt.to,
      },
    }));
  } finally {
    provider.destroy();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
