// prestateTracer: the accounts the transaction read or touched, as they
// were before it: balance, nonce, code and the storage slots it used. The
// first look at an account happens during the transaction, so the
// transferred value moves back from recipient to sender and the sender's
// nonce drops by one; a contract the transaction creates did not exist.
{
	accounts: {},

	account: function(addr, db) {
		var key = toHex(addr);
		if (this.accounts[key] === undefined) {
			this.accounts[key] = { balance: db.getBalance(addr), nonce: db.getNonce(addr), code: toHex(db.getCode(addr)),
				storage: {} };
		}
		return this.accounts[key];
	},

	slot: function(addr, key, db) {
		var acct = this.account(addr, db);
		var k = toHex(key);
		if (acct.storage[k] === undefined) {
			acct.storage[k] = toHex(db.getState(addr, key));
		}
	},

	step: function(log, db) {
		var op = log.op.toString();
		var here = log.contract.getAddress();
		if (log.getDepth() === 1 && log.getPC() === 0) {
			this.account(log.contract.getCaller(), db);
			this.account(here, db);
		}
		if (op === "SLOAD" || op === "SSTORE") {
			this.slot(here, toWord(log.stack.peek(0).toString(16)), db);
		} else if (op === "BALANCE" || op === "EXTCODESIZE" || op === "EXTCODECOPY" || op === "EXTCODEHASH" ||
			op === "SELFDESTRUCT") {
			this.account(toAddress(log.stack.peek(0).toString(16)), db);
		} else if (op === "CALL" || op === "CALLCODE" || op === "DELEGATECALL" || op === "STATICCALL") {
			this.account(toAddress(log.stack.peek(1).toString(16)), db);
		}
	},

	fault: function(log, db) { },

	result: function(ctx, db) {
		var from = this.account(ctx.from, db);
		var to = this.account(ctx.to, db);
		from.balance = from.balance.add(ctx.value);
		to.balance = to.balance.subtract(ctx.value);
		if (from.nonce > 0) {
			from.nonce = from.nonce - 1;
		}
		if (ctx.type === "CREATE") {
			delete this.accounts[toHex(ctx.to)];
		}
		var out = {};
		for (var key in this.accounts) {
			var a = this.accounts[key];
			out[key] = { balance: "0x" + a.balance.toString(16), nonce: a.nonce, code: a.code, storage: a.storage };
		}
		return out;
	}
}
