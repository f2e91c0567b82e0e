#include "methods/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace vexa {

int usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

void split_times(int n_times, std::int64_t work, const std::function<void(int, int)>& body) {
    // Parts start at multiples of 8 times, so that each keeps whole lane groups.
    constexpr int group = 8;
    std::int64_t parts = std::min<std::int64_t>(work / min_work_per_thread, n_times / group);
    if (parts > 1) parts = std::min<std::int64_t>(parts, usable_processors());
    if (parts <= 1) {
        body(0, n_times);
        return;
    }
    const int groups = (n_times + group - 1) / group;
    const auto bound = [&](std::int64_t part) {
        return static_cast<int>(std::min<std::int64_t>(
            std::int64_t{n_times}, groups * part / parts * group));
    };

    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(parts));
    const auto run = [&](std::int64_t part) {
        try {
            body(bound(part), bound(part + 1));
        } catch (...) {
            errors[static_cast<std::size_t>(part)] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(parts - 1));  // before any thread runs
    std::int64_t next = 0;
    for (; next < parts - 1; ++next) {
        try {
            threads.emplace_back(run, next);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the caller takes the rest
        }
    }
    for (std::int64_t part = next; part < parts; ++part) run(part);
    for (auto& thread : threads) thread.join();
    for (const auto& error : errors)
        if (error) std::rethrow_exception(error);
}

}  // namespace vexa
