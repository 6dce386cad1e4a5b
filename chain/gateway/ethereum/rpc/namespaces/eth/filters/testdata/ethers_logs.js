// Watches the gateway at argv[2] through ethers for logs of the address
// argv[3] with the first topic argv[4] (ethers polls eth_getFilterChanges
// whenever eth_blockNumber grows), then asks eth_getLogs over blocks 1..2;
// prints both as one JSON line.
const { JsonRpcProvider } = require(process.env.ZYX_ETHERS_DIR + "/node_modules/ethers");

(async () => {
  const [url, address, topic] = process.argv.slice(2);
  const provider = new JsonRpcProvider(url, undefined, { pollingInterval: 50 });
  try {
    const filter = { address, topics: [topic] };
    const watched = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("no log within 20 s")), 20000);
      provider.on(filter, (log) => {
        clearTimeout(timer);
        resolve(log);
      });
    });
    await provider.removeAllListeners();
    const logs = await provider.getLogs({ address, fromBlock: 1, toBlock: 2 });
    console.log(JSON.stringify({
      watched: { address: watched.address, topic: watched.topics[0], block: watched.blockNumber },
      getLogs: logs.map((l) => ({ address: l.address, block: l.blockNumber, index: l.index })),
    }));
  } finally {
    provider.destroy();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
