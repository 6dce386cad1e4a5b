// The balance of an address read with ethers through the gateway's Ethereum
// JSON-RPC: node scripts/eth-balance.js <gateway URL> <0x address>
// Waits up to 60 s for the gateway to answer (rest-server just started) and
// for one block more than it knows then (the gateway reads the state of a
// block that may lag the latest by one: a transfer just committed shows
// after it), then prints the chain id and the balance in wei.
const ethersDir = process.env.ZYX_ETHERS_DIR || "/usr/local/share/zyx/ethers-6.17.0";
const { JsonRpcProvider } = require(ethersDir + "/node_modules/ethers");

async function gatewayUp(url) {
  const deadline = Date.now() + 60000;
  for (;;) {
    try {
      const r = await fetch(url, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "eth_chainId", params: [] }),
      });
      if (r.ok) return;
    } catch (e) {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error("no gateway at " + url);
    await new Promise((done) => setTimeout(done, 200));
  }
}

(async () => {
  const [url, address] = process.argv.slice(2);
  if (!url || !address) throw new Error("usage: eth-balance.js <gateway URL> <0x address>");
  await gatewayUp(url);
  const provider = new JsonRpcProvider(url, undefined, { staticNetwork: true });
  try {
    const network = await provider.getNetwork();
    const known = await provider.getBlockNumber();
    const deadline = Date.now() + 60000;
    while ((await provider.getBlockNumber()) <= known) {
      if (Date.now() > deadline) throw new Error("no new block after " + known);
      await new Promise((done) => setTimeout(done, 250));
    }
    const balance = await provider.getBalance(address);
    console.log("chain " + network.chainId + ": " + address + " holds " + balance + " wei");
  } finally {
    provider.destroy();
  }
})().catch((e) => {
  console.error(e.message || e);
  process.exit(1);
});
