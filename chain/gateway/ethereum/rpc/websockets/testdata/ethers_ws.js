// Talks to the gateway's websocket endpoint at argv[2] through ethers'
// WebSocketProvider: the block number (forwarded to the JSON-RPC
// endpoint), one "block" event (newHeads) and, when argv[3] is given, one
// log of the address argv[3] with the first topic argv[4] (logs); prints
// them as one JSON line.
const { WebSocketProvider } = require(process.env.ZYX_ETHERS_DIR + "/node_modules/ethers");

function within(ms, what, start) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no " + what + " within " + ms + " ms")), ms);
    start((value) => {
      clearTimeout(timer);
      resolve(value);
    });
  });
}

(async () => {
  const [url, address, topic] = process.argv.slice(2);
  const provider = new WebSocketProvider(url);
  try {
    const number = await provider.getBlockNumber();
    const block = await within(20000, "block", (done) => provider.once("block", done));
    const out = { number, block };
    if (address) {
      const log = await within(20000, "log", (done) => provider.once({ address, topics: [topic] }, done));
      out.log = { address: log.address, topic: log.topics[0], block: log.blockNumber };
    }
    console.log(JSON.stringify(out));
  } finally {
    await provider.destroy();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
