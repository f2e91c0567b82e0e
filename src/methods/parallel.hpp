#pragma once

// Large batches are filled and combined on every core the process may run on.
// Each time is worked out on its own, so splitting the times between threads
// changes no result: the parts are contiguous, each a multiple of the widest
// lane group, and every part runs the same code the whole batch would.

#include <cstdint>
#include <functional>

namespace vexa {

// A batch's work is its sample points weighted by what one point costs in the
// step at hand, in units of the cheapest step's point (about a nanosecond
// here): Stehfest's fill or combine 1, Talbot's fill 2 and combine 4 (its
// complex products; in cache, about twice the fill's time, but a split from
// there measured no slower), de Hoog's fill 1. De Hoog's combine costs about
// 32 (its table has about M^2 complex quotients per 2M+1 points) but counts
// 96: it runs on arithmetic alone, with no memory traffic for the threads to
// share, and parts of a third of the size below still pay. At M = 40 that
// splits from 68 times; measured, a split paid 25-30% from 72 times, and at
// 56-68 it was as often slower as faster, by the wake-up of the other core.
inline constexpr int stehfest_point_work = 1;
inline constexpr int talbot_fill_point_work = 2;
inline constexpr int talbot_combine_point_work = 4;
inline constexpr int dehoog_fill_point_work = 1;
inline constexpr int dehoog_combine_point_work = 96;

// The least work a part is given, so a batch is split only from twice this
// much: starting a thread, and waking the processor it runs on, costs up to a
// hundred microseconds here, against about 250 microseconds of work for a
// part this size (parts of half of it measured no faster than one thread).
inline constexpr std::int64_t min_work_per_thread = std::int64_t{1} << 18;

// Processors this process may run on (its affinity mask), at least 1.
int usable_processors();

// Calls body(begin, end) on parts of the times [0, n_times) that together
// cover each time once: the last part on the calling thread, the others on
// threads started for the call and joined before it returns. (The calling
// thread has just run Fs, and the end of its answer is what its own cache
// still holds; reading that part elsewhere would cost a transfer from this
// core's cache. At 10^4 Talbot times this made the combine about a fifth
// faster.) work (above) decides how many parts are worth it; threads that
// cannot be started leave their parts to the calling thread. An exception
// from any part is thrown here once all of them have finished.
void split_times(int n_times, std::int64_t work, const std::function<void(int, int)>& body);

}  // namespace vexa
