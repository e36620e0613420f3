// The random graphs of the pipeline tests, built into this binary too.
#include "pipeline/random_graph.cpp"  // NOLINT(bugprone-suspicious-include)
