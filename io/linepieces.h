// linepieces.h --
//
//	The parallel line splitter of the text readers (the tensor file's
//	element lines and CSV rows): a run of whole lines in memory cut into
//	pieces on line boundaries, which the worker threads parse each on its
//	own, so that what the lines give is the same whichever thread reads
//	them. Nothing here is exported.

#ifndef TENSOR_IO_LINEPIECES_H
#define TENSOR_IO_LINEPIECES_H

#include "../core/parallel.h"
#include "../core/tensorInt.h"

#include <vector>

class LinePieces {
public:
    // The text a piece holds before the line end that closes it: large
    // enough to pay for a task, small enough to spread over the workers.
    static const int64_t kPieceBytes = int64_t(1) << 16;

    // Cuts [first, last), which ends with "\n", after the first line end
    // at or past kPieceBytes from each piece's start.
    LinePieces(const char *first, const char *last) : starts_{first}
    {
        for (const char *p = first; p < last;) {
            const char *cut = last - p <= kPieceBytes ? last - 1 : p + kPieceBytes;
            cut = static_cast<const char *>(memchr(cut, '\n', static_cast<size_t>(last - cut)));
            p = cut + 1;
            starts_.push_back(p);
        }
    }

    int64_t count() const { return static_cast<int64_t>(starts_.size()) - 1; }
    const char *first(int64_t k) const { return starts_[static_cast<size_t>(k)]; }
    const char *last(int64_t k) const { return starts_[static_cast<size_t>(k) + 1]; }

    // Keeps the first n pieces, the last of them ending at end.
    void Keep(int64_t n, const char *end)
    {
        starts_.resize(static_cast<size_t>(n) + 1);
        starts_.back() = end;
    }

    // Calls fn(k) for every piece k, on the workers, at least grain pieces
    // to a task.
    template <typename Fn> void ForEach(int64_t grain, Fn &&fn) const
    {
        ParallelFor(count(), grain, [&](int64_t b, int64_t e) {
            for (int64_t k = b; k < e; k++) {
                fn(k);
            }
        });
    }

    // Counts the lines of each piece k into lines[k], on the workers.
    void CountLines(int64_t grain, int64_t *lines) const
    {
        ForEach(grain, [&](int64_t k) {
            int64_t n = 0;
            for (const char *p = first(k); (p = static_cast<const char *>(memchr(
                     p, '\n', static_cast<size_t>(last(k) - p)))) != nullptr; p++) {
                n++;
            }
            lines[k] = n;
        });
    }

private:
    std::vector<const char *> starts_;
};

#endif // TENSOR_IO_LINEPIECES_H
