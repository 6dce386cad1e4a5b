// Log filters, block filters, storage after a CREATE2 redeploy, logs of a
// reverted frame and subscriptions across a node restart, through the
// gateway: JSON-RPC at argv[2], websocket at argv[3], signing with the
// private key argv[4] (hex). Legacy (EIP-155) transactions only.
//
// It prints "READY" once the subscriptions for the restart are made, then
// waits for SIGUSR2 (the node has been restarted), sends one more log and
// prints one JSON line with what it saw; any failed check exits 1.
const { JsonRpcProvider, Wallet, zeroPadValue, toBeHex } = require(process.env.ZYX_ETHERS_DIR + "/node_modules/ethers");
// The websocket subscription is made by hand, so its answer says when it is in place.
const WebSocket = require(process.env.ZYX_ETHERS_DIR + "/node_modules/ws");

// Copies the runtime code that follows it (at most 255 bytes) and returns it.
const initFor = (runtime) => {
  const n = (runtime.length - 2) / 2;
  return "0x60" + n.toString(16).padStart(2, "0") + "80600b6000396000f3" + runtime.slice(2);
};
// LOG1 with the first call-data word as its topic, no data.
const emitterRuntime = "0x60003560006000a100";
// Without call data: calls itself with one byte, ignores the outcome, stops.
// With call data: LOG1 (topic 0xee..ee), then REVERT.
const reverterRuntime = "0x36601857600160005360006000600160006000305af150005b7f" + "ee".repeat(32) + "60006000a160006000fd";
// Child: without call data SELFDESTRUCT to the caller; with, slot 0 = the
// first call-data word.
const childRuntime = "0x36600657" + "33ff" + "5b6000356000" + "5500";
// Factory: CREATE2 of the child's creation code (salt 0); returns the address.
const childInit = initFor(childRuntime);
const factoryRuntime = "0x6019601860003960006019600060" + "00f56000526020" + "6000f3" + childInit.slice(2);

const fail = (what) => {
  throw new Error(what);
};
const within = (ms, what, start) =>
  new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no " + what + " within " + ms + " ms")), ms);
    start((value) => {
      clearTimeout(timer);
      resolve(value);
    });
  });
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

(async () => {
  const [url, wsUrl, key] = process.argv.slice(2);
  const provider = new JsonRpcProvider(url, undefined, { staticNetwork: true, pollingInterval: 250 });
  const ws = new WebSocket(wsUrl);
  const out = {};
  try {
    const wallet = new Wallet(key.startsWith("0x") ? key : "0x" + key, provider);
    const gasPrice = (await provider.getFeeData()).gasPrice ?? 1000000000n;
    let nonce = await provider.getTransactionCount(wallet.address);
    const send = async (tx) => {
      const sent = await wallet.sendTransaction({ type: 0, gasPrice, gasLimit: 300000n, nonce: nonce++, ...tx });
      const receipt = await sent.wait(1, 60000);
      if (receipt.status !== 1) fail("transaction " + sent.hash + " failed");
      return receipt;
    };
    const deploy = async (runtime) => (await send({ data: initFor(runtime) })).contractAddress;
    // Polls a filter until `enough` says its gathered changes are enough.
    const pollUntil = async (id, enough, what) => {
      const got = [];
      for (let i = 0; i < 240 && !enough(got); i++) {
        got.push(...(await provider.send("eth_getFilterChanges", [id])));
        if (!enough(got)) await pause(250);
      }
      if (!enough(got)) fail(what + ": " + JSON.stringify(got));
      return got;
    };

    // 1. A log filter delivers a log once; getFilterLogs gives it.
    const emitter = await deploy(emitterRuntime);
    const topic = zeroPadValue(toBeHex(0x1234), 32);
    const from = "0x" + (await provider.getBlockNumber()).toString(16);
    const logFilter = await provider.send("eth_newFilter", [{ address: emitter, fromBlock: from }]);
    const blockFilter = await provider.send("eth_newBlockFilter", []);
    const emitted = await send({ to: emitter, data: topic });
    const changes = await pollUntil(logFilter, (g) => g.length >= 1, "no log from the log filter");
    if (changes.length !== 1 || changes[0].topics[0] !== topic) fail("log filter: " + JSON.stringify(changes));
    if (changes[0].transactionHash !== emitted.hash) fail("log of another transaction: " + changes[0].transactionHash);
    // Two more blocks: nothing new for the log filter.
    const blocks = await pollUntil(blockFilter, (g) => g.length >= 2, "no two blocks from the block filter");
    const again = await provider.send("eth_getFilterChanges", [logFilter]);
    if (again.length !== 0) fail("the log came again: " + JSON.stringify(again));
    const filterLogs = await provider.send("eth_getFilterLogs", [logFilter]);
    if (filterLogs.length !== 1 || filterLogs[0].transactionHash !== emitted.hash) {
      fail("getFilterLogs: " + JSON.stringify(filterLogs));
    }
    // 2. The block filter gives one hash per new block; a block hash the
    // chain made answers its block, one it never made null.
    if (new Set(blocks).size !== blocks.length || !blocks.every((h) => /^0x[0-9a-f]{64}$/.test(h))) {
      fail("block filter: " + JSON.stringify(blocks));
    }
    const byHash = await provider.send("eth_getBlockByHash", [changes[0].blockHash, false]);
    if (byHash === null || BigInt(byHash.number) !== BigInt(changes[0].blockNumber)) {
      fail("the log's block by hash: " + JSON.stringify(byHash));
    }
    const unknown = await provider.send("eth_getBlockByHash", ["0x" + "ab".repeat(32), false]);
    if (unknown !== null) fail("an unknown block hash: " + JSON.stringify(unknown));
    out.logFilter = { logs: changes.length, filterLogs: filterLogs.length, blocks: blocks.length };

    // 3. A frame that logs and reverts leaves no log, in the receipt or a filter.
    const reverter = await deploy(reverterRuntime);
    const revertFilter = await provider.send("eth_newFilter", [{ address: reverter }]);
    const reverted = await send({ to: reverter });
    if (reverted.logs.length !== 0) fail("receipt of the reverted frame's log: " + JSON.stringify(reverted.logs));
    await pollUntil(blockFilter, (g) => g.length >= 2, "no two blocks after the reverted log");
    const revertChanges = await provider.send("eth_getFilterChanges", [revertFilter]);
    if (revertChanges.length !== 0) fail("filter of the reverted frame's log: " + JSON.stringify(revertChanges));
    out.reverted = { receiptLogs: reverted.logs.length, filterLogs: revertChanges.length };

    // 4. CREATE2, store, self-destruct, redeploy: the new contract's storage is empty.
    const factory = await deploy(factoryRuntime);
    const child = "0x" + (await provider.call({ to: factory, from: wallet.address })).slice(26);
    await send({ to: factory });
    await send({ to: child, data: zeroPadValue(toBeHex(7), 32) });
    const stored = await provider.getStorage(child, 0);
    await send({ to: child });
    const codeAfterDestruct = await provider.getCode(child);
    await send({ to: factory });
    const redeployed = await provider.getCode(child);
    const storedAfter = await provider.getStorage(child, 0);
    if (BigInt(stored) !== 7n) fail("slot 0 before: " + stored);
    if (codeAfterDestruct !== "0x") fail("code after the self-destruct: " + codeAfterDestruct);
    if (redeployed !== childRuntime) fail("code after the redeploy: " + redeployed);
    if (BigInt(storedAfter) !== 0n) fail("slot 0 after the redeploy: " + storedAfter);
    out.create2 = { before: BigInt(stored).toString(), after: BigInt(storedAfter).toString() };

    // 5. Across a node restart: a websocket logs subscription and a polling filter.
    const restartTopic = zeroPadValue(toBeHex(0x5678), 32);
    if (ws.readyState !== WebSocket.OPEN) await within(20000, "websocket open", (done) => ws.once("open", done));
    const subscribed = within(20000, "subscription answer", (done) => {
      ws.on("message", (m) => {
        const msg = JSON.parse(m.toString());
        if (msg.id === 1) done(msg);
      });
    });
    const wsLog = within(120000, "websocket log after the restart", (done) => {
      ws.on("message", (m) => {
        const msg = JSON.parse(m.toString());
        if (msg.method === "eth_subscription") done(msg.params.result);
      });
    });
    ws.send(JSON.stringify({ jsonrpc: "2.0", id: 1, method: "eth_subscribe",
                             params: ["logs", { address: emitter, topics: [restartTopic] }] }));
    const answer = await subscribed;
    if (typeof answer.result !== "string") fail("eth_subscribe: " + JSON.stringify(answer));
    const restartFilter = await provider.send("eth_newFilter", [{ address: emitter, topics: [restartTopic] }]);
    const restarted = new Promise((resolve) => process.once("SIGUSR2", resolve));
    console.log("READY");
    await restarted;
    // The gateway may still be redialling the node: resend until it takes it.
    for (let i = 0; ; i++) {
      try {
        nonce = await provider.getTransactionCount(wallet.address);
        await send({ to: emitter, data: restartTopic });
        break;
      } catch (e) {
        if (i >= 60) throw e;
        await pause(1000);
      }
    }
    const afterRestart = await pollUntil(restartFilter, (g) => g.length >= 1, "no log from the filter after the restart");
    const pushed = await wsLog;
    if (pushed.topics[0] !== restartTopic) fail("websocket log: " + JSON.stringify(pushed));
    out.restart = { filterLogs: afterRestart.length, wsTopic: pushed.topics[0] };
    console.log(JSON.stringify(out));
  } finally {
    provider.destroy();
    ws.close();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
