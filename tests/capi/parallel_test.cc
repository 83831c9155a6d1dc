// parallel_test.cc --
//
//	The worker pool shared by several interpreters, each in a thread of its
//	own, all running large products at once; and a child of fork(), which
//	has none of its parent's workers, running them as well.

#include "fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace {

// Products large enough to be split over the workers, of three element
// types, on operands made from the seed; the results as text.
std::string Products(Tcl_Interp *interp, int seed)
{
    std::string script = "expr {srand(" + std::to_string(seed) + ")}\n" + R"(
        set out {}
        foreach type {double float int} {
            foreach {m k n} {173 151 163  90 280 201} {
                set a {}
                for {set i 0} {$i < $m} {incr i} {
                    set row {}
                    for {set j 0} {$j < $k} {incr j} {lappend row [expr {int(rand() * 2000) - 1000}]}
                    lappend a $row
                }
                set b {}
                for {set i 0} {$i < $k} {incr i} {
                    set row {}
                    for {set j 0} {$j < $n} {incr j} {lappend row [expr {$type eq "int" ? int(rand() * 2000) : rand() - 0.5}]}
                    lappend b $row
                }
                tensor::create A -type $type -initial $a
                tensor::create B -type $type -initial $b
                tensor::create C -type $type -size [list $m $n]
                C = multensor A B {1 0}
                lappend out [C]
                rename A {}; rename B {}; rename C {}
            }
        }
        set out
    )";
    if (Tcl_Eval(interp, script.c_str()) != TCL_OK) {
        return std::string("error: ") + Tcl_GetStringResult(interp);
    }
    return Tcl_GetStringResult(interp);
}

class Parallel : public TclTest {};

TEST_F(Parallel, InterpretersInThreadsShareThePool)
{
    constexpr int kThreads = 4;
    std::string want[kThreads], got[kThreads];
    for (int i = 0; i < kThreads; i++) {
        want[i] = Products(interp, i);
        ASSERT_EQ(want[i].rfind("error", 0), std::string::npos) << want[i];
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        threads.emplace_back([i, &got] {
            Tcl_Interp *own = Tcl_CreateInterp();
            if (Tensor_Init(own) != TCL_OK) {
                got[i] = "init failed";
            } else {
                // Twice over, so the callers overlap.
                got[i] = Products(own, i);
                if (Products(own, i) != got[i]) {
                    got[i] = "second run differs";
                }
            }
            Tcl_DeleteInterp(own);
            Tcl_FinalizeThread();
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    for (int i = 0; i < kThreads; i++) {
        EXPECT_TRUE(got[i] == want[i]) << "thread " << i << ": " << got[i].substr(0, 200);
    }
}

TEST_F(Parallel, ChildOfForkMakesItsOwnWorkers)
{
    // The parent's pool exists before the fork.
    std::string want = Products(interp, 7);
    ASSERT_EQ(want.rfind("error", 0), std::string::npos) << want;
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(60);      // a pool that waits for the parent's workers hangs
        _exit(Products(interp, 7) == want ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
