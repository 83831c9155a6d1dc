// parallel.cc --
//
//	The split of large work. For now every piece runs on the calling
//	thread.

#include "parallel.h"

int WorkerCount()
{
    return 1;
}

void ParallelFor(int64_t n, int64_t grain, FunctionRef<void(int64_t, int64_t)> body)
{
    (void)grain;
    if (n > 0) {
        body(0, n);
    }
}
