#include "engine/Common/IconvPool.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace iconv_pool {

namespace {

const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

// Names of encodings come from disk (a charset guessed from tag text) only through fixed tables, but
// the set of refused pairs is bounded all the same.
constexpr size_t kMaxRefused = 256;

struct Pool {
    std::mutex lock;
    std::map<std::string, std::vector<iconv_t>> idle;
    std::set<std::string> refused;
    Counts counts;
};

// Never destroyed: the converters stay open until the process ends, and a scan thread still
// converting while static objects are destroyed finds the pool whole.
Pool& ThePool() {
    static Pool* pool = new Pool;
    return *pool;
}

std::string KeyOf(const char* to, const char* from) { return std::string(to) + '\n' + from; }

iconv_t Borrow(const std::string& key, const char* to, const char* from) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    ++pool.counts.lends;
    auto& idle = pool.idle[key];
    if (!idle.empty()) {
        const iconv_t cd = idle.back();
        idle.pop_back();
        return cd;
    }
    if (pool.refused.count(key)) return kNone;
    // Opened under the lock: no two threads load a module at once.
    const iconv_t cd = iconv_open(to, from);
    if (cd == kNone) {
        if (pool.refused.size() < kMaxRefused) pool.refused.insert(key);
        return kNone;
    }
    ++pool.counts.opens;
    return cd;
}

void GiveBack(const std::string& key, iconv_t cd) {
    // Back to the initial shift state, so the next borrower starts clean.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.idle[key].push_back(cd);
}

}  // namespace

Result Convert(const char* to, const char* from, char** in, size_t* inLeft, char** out, size_t* outLeft) {
    if (to == nullptr || from == nullptr) return {};
    const std::string key = KeyOf(to, from);
    const iconv_t cd = Borrow(key, to, from);
    if (cd == kNone) return {};
    Result result;
    result.opened = true;
    result.rc = iconv(cd, in, inLeft, out, outLeft);
    const int stop = errno;
    GiveBack(key, cd);
    errno = stop;
    return result;
}

Counts CountsSoFar() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    return pool.counts;
}

}  // namespace iconv_pool
