// trigramTracer: how often each run of three opcodes ran in the same frame
// depth, keyed "FIRST-SECOND-THIRD". A change of depth starts the history
// afresh.
{
	counts: {},
	history: [],
	depth: 0,

	step: function(log, db) {
		var depth = log.getDepth();
		if (depth !== this.depth) {
			this.history = [];
			this.depth = depth;
		}
		this.history.push(log.op.toString());
		if (this.history.length > 3) {
			this.history.shift();
		}
		if (this.history.length === 3) {
			var key = this.history.join("-");
			this.counts[key] = (this.counts[key] || 0) + 1;
		}
	},

	fault: function(log, db) { },

	result: function(ctx, db) { return this.counts; }
}
