// unigramTracer: how often each opcode ran, by mnemonic. A transaction that
// ran no code gets no value at all.
{
	counts: {},
	steps: 0,

	step: function(log, db) {
		var name = log.op.toString();
		this.counts[name] = (this.counts[name] || 0) + 1;
		this.steps++;
	},

	fault: function(log, db) { },

	result: function(ctx, db) {
		if (this.steps > 0) {
			return this.counts;
		}
	}
}
