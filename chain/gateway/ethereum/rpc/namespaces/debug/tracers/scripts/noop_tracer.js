// noopTracer: watches every step and keeps nothing; its answer is an empty
// object. A starting point for writing a tracer of one's own.
{
	// step runs before every executed opcode, with the step object and the
	// state database.
	step: function(log, db) { },

	// fault runs when an opcode fails.
	fault: function(log, db) { },

	// result runs once at the end; what it returns becomes the trace.
	result: function(ctx, db) { return {}; }
}
