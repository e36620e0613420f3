#pragma once

#include <cstddef>

#include "absl/functional/function_ref.h"

namespace velmora::execution {

// The number of threads a statement may split its work over when `wanted`
// are asked for (0: the processors online): at most the value of the
// environment variable VELMORA_THREADS when it holds a positive number, and
// 1 in a process forked from the one that loaded the engine, which has no
// worker threads.
size_t worker_threads(size_t wanted);

// Runs task(0) .. task(n - 1) and returns once every one has ended: on the
// calling thread and on the threads of a process-wide pool (made on first
// use, never destroyed) where they are free. The caller takes tasks until
// none is left to start, so the batch ends even when every pool thread is
// busy. A task must not throw.
void run_tasks(size_t n, absl::FunctionRef<void(size_t)> task);

}  // namespace velmora::execution
