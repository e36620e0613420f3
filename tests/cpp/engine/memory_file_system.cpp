// The log's in-memory file system, shared with the log's own tests.
#include "../wal/memory_file_system.cpp"  // NOLINT(bugprone-suspicious-include)
