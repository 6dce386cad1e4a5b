// 4byteTracer: the method selectors the transaction called, each with the
// size of the arguments after it, keyed "0x<selector>-<size>" and counted.
// Calls to precompiled contracts carry no selector and are left out; the
// transaction's own input counts as one call.
{
	seen: {},

	// Where the input offset sits on the stack of each call opcode.
	inputAt: { 0xf1: 3, 0xf2: 3, 0xf4: 2, 0xfa: 2 },

	record: function(selector, size) {
		var key = toHex(selector) + "-" + size;
		this.seen[key] = (this.seen[key] || 0) + 1;
	},

	step: function(log, db) {
		var at = this.inputAt[log.op.toNumber()];
		if (at === undefined) {
			return;
		}
		var callee = toAddress(log.stack.peek(1).toString(16));
		if (isPrecompiled(callee)) {
			return;
		}
		var offset = log.stack.peek(at).valueOf();
		var size = log.stack.peek(at + 1).valueOf();
		if (size >= 4) {
			this.record(log.memory.slice(offset, offset + 4), size - 4);
		}
	},

	fault: function(log, db) { },

	result: function(ctx, db) {
		if (ctx.input.length >= 4) {
			this.record(slice(ctx.input, 0, 4), ctx.input.length - 4);
		}
		return this.seen;
	}
}
