// callTracer: the transaction's call tree. Each entry has its type, sender,
// recipient, value, gas, gas used, input, output, error (when it failed)
// and the calls it made; quantities are "0x" hex texts. Calls to
// precompiled contracts are left out.
{
	// The open frames: the outermost first. Each inner one remembers the
	// gas its caller had before the call opcode and that opcode's cost.
	frames: [{ depth: 1, calls: [] }],
	// A call opcode seen on the previous step, not yet known to have
	// entered code.
	pending: null,

	hex: function(n) { return "0x" + bigInt(n).toString(16); },

	callOf: function(log, db) {
		var op = log.op.toString();
		var depth = log.getDepth();
		var from = toHex(log.contract.getAddress());
		var base = { type: op, from: from, depth: depth + 1, gasBefore: log.getGas(), cost: log.getCost(), calls: [] };
		if (op === "CREATE" || op === "CREATE2") {
			var off = log.stack.peek(1).valueOf(), size = log.stack.peek(2).valueOf();
			base.value = "0x" + log.stack.peek(0).toString(16);
			base.input = toHex(log.memory.slice(off, off + size));
			return base;
		}
		if (op === "CALL" || op === "CALLCODE" || op === "DELEGATECALL" || op === "STATICCALL") {
			var to = toAddress(log.stack.peek(1).toString(16));
			if (isPrecompiled(to)) {
				return null;
			}
			var args = (op === "CALL" || op === "CALLCODE") ? 3 : 2;
			var inOff = log.stack.peek(args).valueOf(), inSize = log.stack.peek(args + 1).valueOf();
			base.to = toHex(to);
			base.value = args === 3 ? "0x" + log.stack.peek(2).toString(16) : "0x0";
			if (op === "DELEGATECALL") {
				base.value = "0x" + log.contract.getValue().toString(16);
			}
			base.input = toHex(log.memory.slice(inOff, inOff + inSize));
			base.outOff = log.stack.peek(args + 2).valueOf();
			base.outSize = log.stack.peek(args + 3).valueOf();
			return base;
		}
		return null;
	},

	// Closes a call once control is back in its caller: the caller's stack
	// top tells whether it succeeded (for a creation: the new address).
	close: function(call, log, db) {
		var top = log.stack.peek(0);
		var ok = !top.isZero();
		if (call.type === "CREATE" || call.type === "CREATE2") {
			if (ok) {
				call.to = toHex(toAddress(top.toString(16)));
				call.output = toHex(db.getCode(toAddress(top.toString(16))));
			}
		} else if (ok) {
			call.output = toHex(log.memory.slice(call.outOff, call.outOff + call.outSize));
		}
		if (!ok && call.error === undefined) {
			call.error = "internal failure";
		}
		var sent = call.gas !== undefined ? call.gas : 0;
		var left = log.getGas() - (call.gasBefore - call.cost);
		call.gasUsed = this.hex(Math.max(sent - left, 0));
		call.gas = this.hex(sent);
		this.frames[this.frames.length - 1].calls.push(this.entry(call));
	},

	// The entry with its keys in their fixed order.
	entry: function(call) {
		var out = { type: call.type, from: call.from, to: call.to, value: call.value, gas: call.gas,
			gasUsed: call.gasUsed, input: call.input, output: call.output };
		if (call.error !== undefined) {
			out.error = call.error;
		}
		if (call.calls.length > 0) {
			out.calls = call.calls;
		}
		return out;
	},

	step: function(log, db) {
		var depth = log.getDepth();
		if (this.pending !== null) {
			var p = this.pending;
			this.pending = null;
			if (depth === p.depth) {
				p.gas = log.getGas();
				this.frames.push(p);
			} else {
				this.close(p, log, db);
			}
		}
		while (this.frames.length > 1 && depth < this.frames[this.frames.length - 1].depth) {
			this.close(this.frames.pop(), log, db);
		}
		if (log.getError() !== undefined) {
			this.fault(log, db);
			return;
		}
		var op = log.op.toNumber();
		if (op === 0xff) {
			var self = log.contract.getAddress();
			this.frames[this.frames.length - 1].calls.push({ type: "SELFDESTRUCT", from: toHex(self),
				to: toHex(toAddress(log.stack.peek(0).toString(16))), value: "0x" + db.getBalance(self).toString(16),
				gas: "0x0", gasUsed: this.hex(log.getCost()), input: "0x", output: "0x" });
			return;
		}
		if ((op & 0xf0) === 0xf0) {
			this.pending = this.callOf(log, db);
		}
	},

	fault: function(log, db) {
		var frame = this.frames[this.frames.length - 1];
		if (frame.depth > 1 && frame.depth === log.getDepth() && frame.error === undefined) {
			frame.error = log.getError();
		}
	},

	result: function(ctx, db) {
		while (this.frames.length > 1) {
			var call = this.frames.pop();
			call.gasUsed = this.hex(0);
			call.gas = this.hex(call.gas || 0);
			this.frames[this.frames.length - 1].calls.push(this.entry(call));
		}
		var root = { type: ctx.type, from: toHex(ctx.from), to: toHex(ctx.to), value: "0x" + ctx.value.toString(16),
			gas: this.hex(ctx.gas), gasUsed: this.hex(ctx.gasUsed), input: toHex(ctx.input), output: toHex(ctx.output),
			time: ctx.time };
		if (ctx.error !== undefined) {
			root.error = ctx.error;
		}
		if (this.frames[0].calls.length > 0) {
			root.calls = this.frames[0].calls;
		}
		return root;
	}
}
