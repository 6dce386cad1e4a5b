// evmdisTracer: the instructions the transaction executed, in order, frame
// by frame: each with its opcode, depth and the values it left on the
// stack; push lengths, jump destinations, returns and stops are marked, and
// a call opens a nested frame with its gas, target, value and input, so an
// instruction listing of the executed code can be rebuilt from it.
{
	frames: [{ ops: [] }],
	last: null,

	// How many values each opcode leaves on the stack (0 when not listed).
	outputs: function(op) {
		if ((op >= 0x01 && op <= 0x0b) || (op >= 0x10 && op <= 0x1d) || op === 0x20) { return 1; }
		if (op >= 0x30 && op <= 0x48) {
			return (op === 0x37 || op === 0x39 || op === 0x3c || op === 0x3e) ? 0 : 1;
		}
		if (op === 0x51 || op === 0x54 || (op >= 0x58 && op <= 0x5a)) { return 1; }
		if (op >= 0x60 && op <= 0x8f) { return 1; }
		if (op >= 0x90 && op <= 0x9f) { return op - 0x8f + 1; }
		if (op === 0xf0 || op === 0xf1 || op === 0xf2 || op === 0xf4 || op === 0xf5 || op === 0xfa) { return 1; }
		return 0;
	},

	// Fills in what the previous instruction pushed, now that it ran.
	settle: function(log) {
		if (this.last === null) { return; }
		var n = this.outputs(this.last.op);
		var values = [];
		for (var i = n - 1; i >= 0; i--) {
			values.push("0x" + log.stack.peek(i).toString(16));
		}
		this.last.result = values;
		this.last = null;
	},

	step: function(log, db) {
		var depth = log.getDepth();
		while (this.frames.length > depth) {
			this.frames.pop();
		}
		if (this.last !== null && this.last.depth === depth) {
			this.settle(log);
		}
		this.last = null;
		var op = log.op.toNumber();
		var ins = { op: op, depth: depth, pc: log.getPC() };
		if (log.op.isPush()) { ins.len = op - 0x5f; }
		if (op === 0x5b) { ins.jumpdest = true; }
		if (op === 0x00 || op === 0xf3 || op === 0xfd || op === 0xff) { ins.end = log.op.toString(); }
		this.frames[this.frames.length - 1].ops.push(ins);
		if (op === 0xf1 || op === 0xf2 || op === 0xf4 || op === 0xfa) {
			var args = (op === 0xf1 || op === 0xf2) ? 3 : 2;
			var inOff = log.stack.peek(args).valueOf(), inSize = log.stack.peek(args + 1).valueOf();
			ins.gas = "0x" + log.stack.peek(0).toString(16);
			ins.address = toHex(toAddress(log.stack.peek(1).toString(16)));
			ins.value = args === 3 ? "0x" + log.stack.peek(2).toString(16) : "0x0";
			ins.input = toHex(log.memory.slice(inOff, inOff + inSize));
			ins.ops = [];
			this.frames.push(ins);
		} else if (op === 0xf0 || op === 0xf5) {
			ins.value = "0x" + log.stack.peek(0).toString(16);
			ins.ops = [];
			this.frames.push(ins);
		}
		this.last = ins;
	},

	fault: function(log, db) { },

	result: function(ctx, db) { return this.frames[0].ops; }
}
