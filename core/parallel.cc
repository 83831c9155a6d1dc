// parallel.cc --
//
//	The package's worker threads: one process-wide pool of std::thread,
//	created on first need, that every interpreter of every thread shares.
//
//	A ParallelFor call is a job: its range is cut into pieces, the job is
//	queued, and the calling thread takes pieces of its own job while idle
//	workers take the rest; the call returns once every piece has ended. The
//	caller always works on its own job, so a job progresses even when all
//	workers are busy with other callers' jobs, and a body that calls
//	ParallelFor from a worker simply runs it on that worker, in one piece.
//	A thread out of work looks for more for 300 us, then sleeps on a
//	condition variable: between calls further apart no core spins. A
//	child of fork() has no workers: it forgets the parent's pool and makes
//	its own when it first needs one. The workers end at exit.

#include "parallel.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kMaxThreads = 1024;

struct Job {
    FunctionRef<void(int64_t, int64_t)> body;
    int64_t n;
    int64_t nPieces;
    std::atomic<int64_t> next{0};   // first piece not yet taken
    std::atomic<int> users{0};      // workers that may still touch the job
    Job *link = nullptr;            // the queue
    bool linked = true;             // in the queue (changed under the lock)
    std::atomic<bool> failed{false};
    std::exception_ptr failure;     // the first exception a piece threw
    Job(FunctionRef<void(int64_t, int64_t)> b, int64_t size, int64_t pieces)
        : body(b), n(size), nPieces(pieces) {}
    bool Exhausted() const { return next.load(std::memory_order_relaxed) >= nPieces; }
    // Takes and runs pieces until none is left; pieces differ by at most
    // one item. An exception (a vector's bad_alloc) must not end a worker
    // thread, which would end the process: the first is kept for the
    // caller to throw again, and the pieces not yet taken are dropped.
    void RunPieces() noexcept
    {
        const int64_t q = n / nPieces, r = n % nPieces;
        for (;;) {
            const int64_t piece = next.fetch_add(1, std::memory_order_relaxed);
            if (piece >= nPieces) {
                return;
            }
            const int64_t begin = piece * q + (piece < r ? piece : r);
            try {
                body(begin, begin + q + (piece < r ? 1 : 0));
            } catch (...) {
                if (!failed.exchange(true, std::memory_order_relaxed)) {
                    failure = std::current_exception();
                }
                next.store(nPieces, std::memory_order_relaxed);
                return;
            }
        }
    }
};

struct Pool {
    std::mutex mutex;
    std::condition_variable work;       // a job was queued, or a worker must go
    std::condition_variable finished;   // a job's last worker left it
    Job *head = nullptr, *tail = nullptr;
    std::atomic<bool> queued{false};    // head != nullptr, for spinning readers
    std::atomic<int> wanted{0};         // workers that stay (set under the lock)
    std::atomic<int> looking{0};        // workers awake and out of work
    std::vector<std::thread> workers;
};

// The pool and the thread count. The pool itself is never freed: a child of
// fork() may hold a copy whose mutex a vanished thread had locked.
std::mutex poolLock;                    // creating, growing, shrinking
std::atomic<Pool *> pool{nullptr};
std::atomic<int> threads{0};            // 0 until first read
thread_local bool onWorker = false;

// Drops a job from the queue. Called with the pool locked.
void Unlink(Pool *p, Job *job)
{
    Job **at = &p->head;
    Job *prev = nullptr;
    while (*at != job) {
        prev = *at;
        at = &(*at)->link;
    }
    *at = job->link;
    if (p->tail == job) {
        p->tail = prev;
    }
    job->linked = false;
    p->queued.store(p->head != nullptr, std::memory_order_relaxed);
}

// The first job with pieces left, dropping the spent ones before it, with
// the calling worker counted among its users; null when there is none.
// Called with the pool locked: a job stays alive while it is queued, and
// its caller waits for its users to leave once it has dropped it.
Job *JoinJob(Pool *p)
{
    while (p->head != nullptr && p->head->Exhausted()) {
        Unlink(p, p->head);
    }
    Job *job = p->head;
    if (job != nullptr) {
        job->users.fetch_add(1, std::memory_order_relaxed);
    }
    return job;
}

// How long a thread whose wait is about to begin keeps looking before it
// sleeps: calls that follow one another closely then find the workers
// awake, and a thread idle for longer than this uses no processor. About
// what libgomp spins by default; at 50 us a product's workers fell asleep
// between its packing and its tiles and between calls, and waking 14 of
// them cost a 0.5 ms product a third of its time.
constexpr auto kSpin = std::chrono::microseconds(300);

using Clock = std::chrono::steady_clock;

// Looks until ready() or the clock reaches end.
template <typename Ready>
void Spin(Ready &&ready, Clock::time_point end = Clock::now() + kSpin)
{
    for (int i = 1;; i++) {
        if (ready()) {
            return;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (i % 64 == 0 && Clock::now() >= end) {
            return;
        }
    }
}

void WorkerMain(Pool *p, int index)
{
    onWorker = true;
    std::unique_lock<std::mutex> hold(p->mutex);
    // A worker looks for kSpin after its last piece, not after every job
    // it found already taken: one that other workers beat to each job
    // falls asleep.
    Clock::time_point until = Clock::now() + kSpin;
    for (;;) {
        if (index >= p->wanted.load(std::memory_order_relaxed)) {
            return;
        }
        Job *job = JoinJob(p);
        if (job == nullptr) {
            // Waiting workers take the lock only when it is free: all of
            // them seeing a job at once and queueing on the lock put each
            // to sleep and woke it again, twenty times a small product.
            hold.unlock();
            bool locked = false;
            p->looking.fetch_add(1, std::memory_order_relaxed);
            Spin([&] {
                return p->queued.load(std::memory_order_relaxed) && (locked = hold.try_lock());
            }, until);
            p->looking.fetch_sub(1, std::memory_order_relaxed);
            if (!locked) {
                hold.lock();
                if (p->head == nullptr && index < p->wanted.load(std::memory_order_relaxed)) {
                    p->work.wait(hold);
                    until = Clock::now() + kSpin;
                }
            }
            continue;
        }
        // Pieces are taken without the lock, so that many workers starting
        // at once do not queue on it.
        hold.unlock();
        job->RunPieces();
        // The job may be gone once the count drops: only the pool after it.
        const bool last = job->users.fetch_sub(1, std::memory_order_acq_rel) == 1;
        until = Clock::now() + kSpin;
        hold.lock();
        if (last) {
            p->finished.notify_all();
        }
    }
}

int DefaultThreads()
{
    cpu_set_t set;
    int n = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        n = CPU_COUNT(&set);
    }
    if (n < 1) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        n = online > 0 ? static_cast<int>(online) : 1;
    }
    return n < kMaxThreads ? n : kMaxThreads;
}

// A thread count from text: 1..kMaxThreads, else 0.
int ParseThreads(const char *text)
{
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < 1 || v > kMaxThreads) {
        return 0;
    }
    return static_cast<int>(v);
}

// The thread count: TENSOR_THREADS when it is a valid count, else the
// processors the process may run on; read once.
int Threads()
{
    int n = threads.load(std::memory_order_relaxed);
    if (n == 0) {
        int v = ParseThreads(getenv("TENSOR_THREADS"));
        int expected = 0;
        threads.compare_exchange_strong(expected, v > 0 ? v : DefaultThreads());
        n = threads.load(std::memory_order_relaxed);
    }
    return n;
}

// Brings the pool to n - 1 workers (the caller is the n-th thread).
// Called with poolLock held.
Pool *ResizePool(int n)
{
    Pool *p = pool.load(std::memory_order_acquire);
    if (p == nullptr) {
        p = new Pool;
        pool.store(p, std::memory_order_release);
    }
    int want = n - 1;
    std::vector<std::thread> leaving;
    {
        std::lock_guard<std::mutex> hold(p->mutex);
        if (want == p->wanted.load(std::memory_order_relaxed) &&
            static_cast<int>(p->workers.size()) == want) {
            return p;
        }
        p->wanted.store(want, std::memory_order_relaxed);
        while (static_cast<int>(p->workers.size()) > want) {
            leaving.push_back(std::move(p->workers.back()));
            p->workers.pop_back();
        }
        p->work.notify_all();
    }
    for (std::thread &t : leaving) {
        t.join();
    }
    std::lock_guard<std::mutex> hold(p->mutex);
    while (static_cast<int>(p->workers.size()) < want) {
        try {
            p->workers.emplace_back(WorkerMain, p, static_cast<int>(p->workers.size()));
        } catch (...) {
            // No more threads to be had: the ones there are do the work.
            p->wanted.store(static_cast<int>(p->workers.size()), std::memory_order_relaxed);
            break;
        }
    }
    return p;
}

Pool *GetPool(int n)
{
    Pool *p = pool.load(std::memory_order_acquire);
    if (p != nullptr && p->wanted.load(std::memory_order_relaxed) == n - 1) {
        return p;
    }
    std::lock_guard<std::mutex> hold(poolLock);
    return ResizePool(n);
}

// fork(): the child has only the thread that forked. poolLock is held
// across the fork so that the child's copy is in a known state; the
// parent's pool (whose mutex may be held by a thread the child lacks) is
// left behind in the child, never touched again.
void BeforeFork() { poolLock.lock(); }
void AfterForkParent() { poolLock.unlock(); }
void AfterForkChild()
{
    pool.store(nullptr, std::memory_order_relaxed);
    poolLock.unlock();
}

const bool forkHandlers = [] {
    pthread_atfork(BeforeFork, AfterForkParent, AfterForkChild);
    return true;
}();

// At exit (or when the library is unloaded) the workers are ended and
// joined, so that nothing runs the library's code once it is gone and the
// process ends with the threads it had before the package came.
struct PoolEnd {
    ~PoolEnd()
    {
        std::lock_guard<std::mutex> hold(poolLock);
        if (pool.load(std::memory_order_acquire) != nullptr) {
            ResizePool(1);
        }
    }
} poolEnd;

} // namespace

void ParallelFor(int64_t n, int64_t grain, FunctionRef<void(int64_t, int64_t)> body)
{
    if (n <= 0) {
        return;
    }
    if (grain < 1) {
        grain = 1;
    }
    int nThreads = Threads();
    if (nThreads == 1 || onWorker || n < 2 * grain) {
        body(0, n);
        return;
    }
    // A few pieces per thread evens out pieces of unequal cost.
    int64_t pieces = n / grain;
    int64_t most = static_cast<int64_t>(nThreads) * 4;
    if (pieces > most) {
        pieces = most;
    }
    Pool *p = GetPool(nThreads);
    Job job(body, n, pieces);
    {
        std::lock_guard<std::mutex> hold(p->mutex);
        if (p->tail != nullptr) {
            p->tail->link = &job;
        } else {
            p->head = &job;
        }
        p->tail = &job;
        p->queued.store(true, std::memory_order_relaxed);
        // Only as many sleepers are woken as there are pieces for beyond
        // the workers already looking: a wake costs the caller a system
        // call, and a sleeper takes far longer than a looker to start.
        const int64_t helpers = pieces - 1 - p->looking.load(std::memory_order_relaxed);
        if (helpers >= static_cast<int64_t>(p->workers.size())) {
            p->work.notify_all();
        } else {
            for (int64_t i = 0; i < helpers; i++) {
                p->work.notify_one();
            }
        }
    }
    // The caller takes its own job's pieces until none is left, then waits
    // for the workers still running one.
    job.RunPieces();
    std::unique_lock<std::mutex> hold(p->mutex);
    if (job.linked) {
        Unlink(p, &job);
    }
    auto idle = [&] { return job.users.load(std::memory_order_acquire) == 0; };
    if (!idle()) {
        hold.unlock();
        Spin(idle);
        hold.lock();
        p->finished.wait(hold, idle);
    }
    // The workers' last use of the job happened before users fell to 0.
    if (job.failure) {
        hold.unlock();
        std::rethrow_exception(job.failure);
    }
}

int ParallelThreads()
{
    return Threads();
}


Tcl_Obj *ParallelGetThreads(Tcl_Interp *)
{
    return Tcl_NewIntObj(Threads());
}

int ParallelCheckThreads(Tcl_Interp *interp, Tcl_Obj *value)
{
    int n;
    if (Tcl_GetIntFromObj(nullptr, value, &n) != TCL_OK || n < 1 || n > kMaxThreads) {
        return RaiseError(interp, ErrCode("VALUE", value), "bad thread count \"",
                          value, "\": must be an integer from 1 to ", kMaxThreads);
    }
    return TCL_OK;
}

int ParallelSetThreads(Tcl_Interp *interp, Tcl_Obj *value)
{
    int n;
    if (ParallelCheckThreads(interp, value) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_GetIntFromObj(nullptr, value, &n);
    (void)Threads();
    threads.store(n, std::memory_order_relaxed);
    // The pool follows on the next call that needs it; fewer threads end
    // the workers beyond the count now.
    Pool *p = pool.load(std::memory_order_acquire);
    if (p != nullptr) {
        std::lock_guard<std::mutex> hold(poolLock);
        ResizePool(n);
    }
    return TCL_OK;
}
