// bigramTracer: how often each pair of opcodes ran one after the other in
// the same frame depth, keyed "FIRST-SECOND".
{
	counts: {},
	previous: "",
	previousDepth: 0,

	step: function(log, db) {
		var name = log.op.toString();
		var depth = log.getDepth();
		if (depth === this.previousDepth && this.previous !== "") {
			var key = this.previous + "-" + name;
			this.counts[key] = (this.counts[key] || 0) + 1;
		}
		this.previous = name;
		this.previousDepth = depth;
	},

	fault: function(log, db) { },

	result: function(ctx, db) { return this.counts; }
}
