// Asks the gateway at argv[2] through ethers for what the end-to-end test
// checks, about the address argv[3]; prints the answers as one JSON line.
const { JsonRpcProvider } = require(process.env.ZYX_ETHERS_DIR + "/node_modules/ethers");

(async () => {
  const [url, address] = process.argv.slice(2);
  const provider = new JsonRpcProvider(url);
  try {
    const network = await provider.getNetwork();
    const out = {
      chainId: network.chainId.toString(),
      blockNumber: await provider.getBlockNumber(),
      balance: (await provider.getBalance(address)).toString(),
      nonce: await provider.getTransactionCount(address),
      code: await provider.getCode(address),
      storage: await provider.getStorage(address, 1),
    };
    console.log(JSON.stringify(out));
  } finally {
    provider.destroy();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
