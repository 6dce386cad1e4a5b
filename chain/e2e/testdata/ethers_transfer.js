// A legacy (EIP-155) value transfer through the gateway at argv[2], signed
// with the private key argv[3] (hex), to argv[4], of argv[5] wei; waits for
// the receipt and prints one JSON line with its status, the sender's nonce
// (latest and pending) and both balances before and after.
const { JsonRpcProvider, Wallet } = require(process.env.ZYX_ETHERS_DIR + "/node_modules/ethers");

(async () => {
  const [url, key, to, value] = process.argv.slice(2);
  const provider = new JsonRpcProvider(url, undefined, { staticNetwork: true, pollingInterval: 250 });
  try {
    const network = await provider.getNetwork();
    const wallet = new Wallet(key.startsWith("0x") ? key : "0x" + key, provider);
    const from = await wallet.getAddress();
    const fromBefore = await provider.getBalance(from);
    const toBefore = await provider.getBalance(to);
    const nonce = await provider.getTransactionCount(from);
    // "pending" also counts the sender's transactions in the node's mempool
    // (the gateway asks the node for its unconfirmed ones): none yet.
    const pendingNonce = await provider.getTransactionCount(from, "pending");
    const fee = await provider.getFeeData();
    const tx = await wallet.sendTransaction({
      type: 0,
      to,
      value: BigInt(value),
      nonce,
      gasLimit: 21000n,
      gasPrice: fee.gasPrice ?? 1n,
      chainId: network.chainId,
    });
    const receipt = await tx.wait(1, 60000);
    // The balances are read at the latest height, which may lag the block
    // that holds the receipt by one: wait until both changed.
    let fromAfter, toAfter;
    for (let i = 0; i < 120; i++) {
      fromAfter = await provider.getBalance(from);
      toAfter = await provider.getBalance(to);
      if (fromAfter !== fromBefore && toAfter !== toBefore) break;
      await new Promise((r) => setTimeout(r, 250));
    }
    console.log(JSON.stringify({
      chainId: network.chainId.toString(),
      from,
      hash: tx.hash,
      status: receipt.status,
      nonce,
      pendingNonce,
      fromBefore: fromBefore.toString(),
      fromAfter: fromAfter.toString(),
      toBefore: toBefore.toString(),
      toAfter: toAfter.toString(),
    }));
  } finally {
    provider.destroy();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
