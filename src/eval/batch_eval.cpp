#include "eval/batch_eval.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace py = pybind11;

namespace vexa {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

// Below this size a fresh block's page faults cost less than the rest of the
// call's work on it.
constexpr std::size_t least_own_block = std::size_t{1} << 20;

// Whether an array of this size should come from a block of our own (below).
// Memory free in malloc's heap is still mapped, and reusing it costs no page
// faults at all, which beats any fresh block: whether the heap has that much
// depends on what the process did before (a freed temporary of a few MB
// raises malloc's threshold for serving blocks from the heap), so it is asked
// each time. (Measured at 10^4 Stehfest times, 1.44 MB: 1.7 ns per point from
// our block against 2.1 when malloc had trimmed its heap and 1.0 when it
// had not. The query costs about a microsecond.)
bool own_block_pays(std::size_t bytes) {
    if (bytes < least_own_block) return false;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    // (From 32 MiB on, glibc's malloc maps every block afresh, whatever its
    // heap holds.)
    constexpr std::size_t always_mapped = std::size_t{32} << 20;
    return bytes >= always_mapped || mallinfo2().fordblks < bytes;
#else
    return true;
#endif
}

std::size_t round_up(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// Memory for large arrays, straight from the kernel in blocks aligned to
// 2 MiB, so that transparent huge pages can back all of it: one fault clears
// each 2 MiB. numpy asks for huge pages too, from 4 MiB on, but its fresh
// blocks come from malloc at a page offset that differs from one process to
// the next: the 2 MiB at their ends then fault in 4 KiB pages, about 512
// traps at roughly a microsecond each. (At 10^4 Talbot times this took
// 400-900 faults off each call, and made the process-to-process spread of its
// time much smaller.) Blocks for which that does not pay (own_block_pays)
// come from malloc. Every block starts with a 64-byte header that holds the
// length of a mapped block, or 0 for one from malloc; the data follow it.
constexpr std::size_t block_header = 64;

std::size_t& header_of(void* data) {
    return *reinterpret_cast<std::size_t*>(static_cast<char*>(data) - block_header);
}

// Blocks that were freed are kept for about a second before they go back to
// the kernel, and a new block of the same length takes one of them rather than
// fresh memory. The kernel clears every fresh page at its first write: for a
// 10^6-time Stehfest call, whose argument, Fs's temporary and answer are 144 MB
// each, that clearing was about as long as all the rest of the call's own work,
// and as long again inside Fs, on every call, since each call frees what it
// made. (Measured, calls in a loop: 1.7 -> 1.2 ns per point of the call's own
// time, and Fs 95 -> 55 ms.) Only blocks freed in the last second are held,
// 16 at most; a thread of ours ("vexa-spares") gives them back once they are
// due, and lives only while some are held.
//
// Before the process forks, the blocks go back and the thread is joined: the
// child then starts without them, and the parent is left with no thread of
// ours running (Python warns about a fork while other threads run, since a
// child may inherit locks that they hold).
class SpareBlocks {
public:
    static SpareBlocks& get() {
        // Never destroyed: the thread below may still use it while the process exits.
        static SpareBlocks* const blocks = new SpareBlocks;
        return *blocks;
    }

    // A kept block of exactly this length (its contents are stale), or null.
    void* take(std::size_t length) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = count_ - 1; i >= 0; --i) {
            if (spares_[i].length != length) continue;
            void* base = spares_[i].base;
            remove(i);
            return base;
        }
        return nullptr;
    }

    // Keeps the mapped block [base, base + length), or unmaps it when there is
    // no thread to give it back in time.
    void keep(void* base, std::size_t length) {
        Spare evicted{nullptr, 0, {}};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!reaping_ && !forking_) {
                // A thread that ran out of blocks has returned, or is about to.
                if (joinable_) pthread_join(reaper_, nullptr);
                joinable_ = reaping_ = pthread_create(&reaper_, nullptr, reap, this) == 0;
            }
            if (reaping_ && !forking_) {
                if (count_ == capacity) {
                    evicted = spares_[0];
                    remove(0);
                }
                spares_[count_++] = {base, length, Clock::now()};
                base = nullptr;
            }
        }
        if (evicted.base != nullptr) munmap(evicted.base, evicted.length);
        if (base != nullptr) munmap(base, length);
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kept_for = std::chrono::seconds(1);
    static constexpr int capacity = 16;

    struct Spare {
        void* base;
        std::size_t length;
        Clock::time_point freed;
    };

    SpareBlocks() {
        pthread_atfork([] { get().before_fork(); }, [] { get().mutex_.unlock(); },
                       [] { get().mutex_.unlock(); });
    }

    // Leaves the lock held across the fork, so that no other thread is midway
    // through a change then; parent and child each release it after.
    void before_fork() {
        std::unique_lock<std::mutex> lock(mutex_);
        forking_ = true;
        if (joinable_) {
            const pthread_t reaper = reaper_;
            joinable_ = false;
            wake_.notify_all();
            lock.unlock();
            pthread_join(reaper, nullptr);
            lock.lock();
        }
        for (int i = 0; i < count_; ++i) munmap(spares_[i].base, spares_[i].length);
        count_ = 0;
        forking_ = false;
        lock.release();
    }

    // spares_ stays in the order the blocks were freed, oldest first.
    void remove(int i) {
        for (; i + 1 < count_; ++i) spares_[i] = spares_[i + 1];
        --count_;
    }

    static void* reap(void* self) {
        pthread_setname_np(pthread_self(), "vexa-spares");
        static_cast<SpareBlocks*>(self)->give_back_when_due();
        return nullptr;
    }

    void give_back_when_due() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (count_ > 0 && !forking_) {
            const Clock::time_point due = spares_[0].freed + kept_for;
            if (Clock::now() < due) {
                wake_.wait_until(lock, due);
                continue;
            }
            const Spare oldest = spares_[0];
            remove(0);
            lock.unlock();
            munmap(oldest.base, oldest.length);
            lock.lock();
        }
        reaping_ = false;
    }

    std::mutex mutex_;
    std::condition_variable wake_;  // a fork is coming
    Spare spares_[capacity];
    int count_ = 0;
    pthread_t reaper_{};
    bool joinable_ = false;  // reaper_ has not been joined yet
    bool reaping_ = false;   // reaper_ still gives blocks back
    bool forking_ = false;
};

void* with_header(void* base, std::size_t length) {
    void* data = static_cast<char*>(base) + block_header;
    header_of(data) = length;
    return data;
}

std::size_t mapped_length(std::size_t size) { return round_up(size + block_header, huge_page); }

// A kept block for an array of this size, or null.
void* kept_block(std::size_t size) {
    const std::size_t length = mapped_length(size);
    void* base = SpareBlocks::get().take(length);
    return base == nullptr ? nullptr : with_header(base, length);
}

// A block whose data start 64 bytes into a fresh 2 MiB-aligned mapping.
void* mapped_block(std::size_t size) {
    const std::size_t length = mapped_length(size);
    const std::size_t reserve = length + huge_page;
    void* raw = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t base = round_up(start, huge_page);
    // Only the aligned block stays mapped.
    if (base > start) munmap(raw, base - start);
    if (start + reserve > base + length)
        munmap(reinterpret_cast<void*>(base + length), start + reserve - (base + length));
    // Only a hint: without transparent huge pages the block is as good as malloc's.
    madvise(reinterpret_cast<void*>(base), length, MADV_HUGEPAGE);
    return with_header(reinterpret_cast<void*>(base), length);
}

void* heap_block(void* raw) { return raw == nullptr ? nullptr : with_header(raw, 0); }

// The largest block asked for that its header and the alignment to 2 MiB
// still fit in a size_t.
constexpr std::size_t largest_block = SIZE_MAX - block_header - 2 * huge_page;

void* new_block(std::size_t size, bool zeroed) {
    if (size > largest_block) return nullptr;
    // A kept block costs no page faults, like free memory in malloc's heap,
    // but holds stale data. (Fresh anonymous memory reads as zeros.)
    if (size >= least_own_block && !zeroed)
        if (void* data = kept_block(size)) return data;
    if (own_block_pays(size)) return mapped_block(size);
    return heap_block(zeroed ? std::calloc(1, size + block_header)
                             : std::malloc(size + block_header));
}

void* huge_malloc(void*, std::size_t size) { return new_block(size, false); }

void huge_free(void*, void* ptr, std::size_t) {
    if (ptr == nullptr) return;
    const std::size_t length = header_of(ptr);
    void* base = static_cast<char*>(ptr) - block_header;
    if (length == 0)
        std::free(base);
    else
        SpareBlocks::get().keep(base, length);
}

void* huge_calloc(void*, std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return new_block(count * size, true);
}

void* huge_realloc(void* ctx, void* ptr, std::size_t size) {
    if (ptr == nullptr) return huge_malloc(ctx, size);
    if (size > largest_block) return nullptr;
    const std::size_t length = header_of(ptr);
    if (length == 0)
        return heap_block(std::realloc(static_cast<char*>(ptr) - block_header, size + block_header));
    void* moved = huge_malloc(ctx, size);
    if (moved == nullptr) return nullptr;
    const std::size_t old = length - block_header;
    std::memcpy(moved, ptr, old < size ? old : size);
    huge_free(ctx, ptr, old);
    return moved;
}

// numpy's memory handler record (PyDataMem_Handler, version 1), laid out as
// numpy's headers declare it.
struct MemHandler {
    char name[127];
    std::uint8_t version;
    struct {
        void* ctx;
        void* (*malloc)(void*, std::size_t);
        void* (*calloc)(void*, std::size_t, std::size_t);
        void* (*realloc)(void*, void*, std::size_t);
        void (*free)(void*, void*, std::size_t);
    } allocator;
};

static_assert(offsetof(MemHandler, allocator) == 128, "numpy's handler layout");

MemHandler huge_page_handler = {"vexa_huge_pages", 1,
                                {nullptr, huge_malloc, huge_calloc, huge_realloc, huge_free}};

// numpy's PyDataMem_SetHandler (numpy 1.22 on), and our handler as numpy
// wants it, in a capsule; both null when numpy is older.
struct HandlerApi {
    PyObject* (*set_handler)(PyObject*) = nullptr;
    PyObject* capsule = nullptr;
};

const HandlerApi& handler_api() {
    static const HandlerApi api = [] {
        HandlerApi out;
        constexpr unsigned npy_1_22_api_version = 0xf;
        constexpr int set_handler_slot = 304;
        if (py::detail::npy_api::get().PyArray_RUNTIME_VERSION_ < npy_1_22_api_version) return out;
        auto multiarray = py::detail::import_numpy_core_submodule("multiarray");
        auto** table = reinterpret_cast<void**>(
            PyCapsule_GetPointer(multiarray.attr("_ARRAY_API").ptr(), nullptr));
        if (table == nullptr) throw py::error_already_set();
        // Kept for the life of the process: arrays made with it refer to it.
        out.capsule = PyCapsule_New(&huge_page_handler, "mem_handler", nullptr);
        if (out.capsule == nullptr) throw py::error_already_set();
        out.set_handler = reinterpret_cast<PyObject* (*)(PyObject*)>(table[set_handler_slot]);
        return out;
    }();
    return api;
}

// While this lives, numpy takes the memory of new arrays from our handler
// (where numpy has the handler interface), and keeps that handler with each
// array to give the memory back through it; the previous handler comes back
// at the end, with any pending error kept aside meanwhile. (Should putting it
// back fail, numpy's arrays would keep coming from our handler, which serves
// any size: still correct.)
class HandlerScope {
public:
    explicit HandlerScope(bool active) {
        const HandlerApi& api = handler_api();
        if (!active || api.set_handler == nullptr) return;
        previous_ = api.set_handler(api.capsule);
        if (previous_ == nullptr) throw py::error_already_set();
    }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
    ~HandlerScope() {
        if (previous_ == nullptr) return;
        py::error_scope pending;
        PyObject* restored = handler_api().set_handler(previous_);
        Py_DECREF(previous_);
        if (restored == nullptr)
            PyErr_Clear();
        else
            Py_DECREF(restored);
    }

private:
    PyObject* previous_ = nullptr;
};

// A mid-sized array's memory may be fresh from the kernel (where numpy of
// before 1.22 leaves no choice of block), and a first write to each 4 KiB page
// traps into the kernel, which costs here about as much as filling the page.
// Populating the whole block in one call takes the same pages without a trap
// each (and costs little on pages already there). Large blocks are left
// alone: their huge pages are faulted in parallel by the threads that fill
// them.
void prefault(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::size_t least = std::size_t{1} << 20, most = std::size_t{4} << 20;
    if (bytes < least || bytes >= most) return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    // Only a hint: a kernel without it (before 5.14) says EINVAL, and the
    // pages then come one fault at a time as before.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace

template <class T>
py::array_t<T, py::array::forcecast> new_vector(py::ssize_t n) {
    // (npy_api is pybind11's own binding of numpy's C API, unchanged since
    // pybind11 2; the build asks for pybind11 below 4.)
    auto& api = py::detail::npy_api::get();
    Py_intptr_t shape[1] = {n};
    const auto make = [&] {
        return py::reinterpret_steal<py::array_t<T, py::array::forcecast>>(
            api.PyArray_NewFromDescr_(api.PyArray_Type_, py::dtype::of<T>().release().ptr(), 1,
                                      shape, nullptr, nullptr, 0, nullptr));
    };
    const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(T);
    // (Not through a default-constructed array: pybind11 would first make an
    // empty one, a quarter of a microsecond on every call.)
    auto array = [&] {
        HandlerScope scope(bytes >= least_own_block);
        return make();
    }();
    if (!array) throw py::error_already_set();
    return array;
}

template py::array_t<double, py::array::forcecast> new_vector<double>(py::ssize_t);

template <class T>
py::array_t<T, py::array::c_style | py::array::forcecast> readable_array(py::handle obj) {
    using Readable = py::array_t<T, py::array::c_style | py::array::forcecast>;
    using npy = py::detail::npy_api;
    // (No default-constructed Readable: pybind11 would make an empty array.)
    if (Readable::check_(obj) &&
        (py::detail::array_proxy(obj.ptr())->flags & npy::NPY_ARRAY_ALIGNED_))
        return py::reinterpret_borrow<Readable>(obj);
    constexpr int flags = npy::NPY_ARRAY_ENSUREARRAY_ | npy::NPY_ARRAY_C_CONTIGUOUS_ |
                          npy::NPY_ARRAY_ALIGNED_ | npy::NPY_ARRAY_FORCECAST_;
    return py::reinterpret_steal<Readable>(npy::get().PyArray_FromAny_(
        obj.ptr(), py::dtype::of<T>().release().ptr(), 0, 0, flags, nullptr));
}

template py::array_t<double, py::array::c_style | py::array::forcecast> readable_array<double>(
    py::handle);

template <class T>
SampleBatch<T>::SampleBatch(int n) : n_(n) {
    auto argument = new_vector<T>(n);
    points_ = reinterpret_cast<T*>(py::detail::array_proxy(argument.ptr())->data);
    argument_ = std::move(argument);
    prefault(points_, static_cast<std::size_t>(n) * sizeof(T));
}

template <class T>
const T* SampleBatch<T>::evaluate(const py::function& Fs) {
    // (One positional argument by vectorcall: pybind11's call operator would
    // first pack it into a tuple.)
    auto result = [&] {
        // Fs's own large arrays, its temporaries and most often its answer,
        // come from our blocks as well. From malloc's heap, freeing the answer
        // at the end of the call made glibc hand the heap's top back to the
        // kernel (about a third of a 10^4-time Stehfest call's own time), and
        // the next call's Fs then faulted those pages back in, 4 KiB at a time.
        HandlerScope scope(static_cast<std::size_t>(n_) * sizeof(T) >= least_own_block);
        return py::reinterpret_steal<py::object>(PyObject_CallOneArg(Fs.ptr(), argument_.ptr()));
    }();
    if (!result) throw py::error_already_set();
    // Fs may keep or return its argument; we no longer need our reference.
    argument_ = py::object();
    auto answer = readable_array<T>(result);
    if (!answer) {
        PyErr_Clear();  // numpy's own complaint gives way to ours
        throw py::type_error("Fs must return a numpy array with the same dtype as its input; got " +
                             py::str(py::type::handle_of(result)).cast<std::string>());
    }
    const py::ssize_t count = answer.size();
    if (count != n_)
        throw py::value_error("Fs returned an array of length " + std::to_string(count) +
                              "; expected " + std::to_string(n_));
    const T* values = answer.data();
    answer_ = std::move(answer);
    return values;
}

template class SampleBatch<double>;
template class SampleBatch<std::complex<double>>;

}  // namespace vexa
