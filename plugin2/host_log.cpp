/*
 * Sends prefixed lines to the host's log handle, counting information and warnings against one
 * limit per session. Both logging calls take the mutex, check and raise the count, then go through
 * write, which drops the text while no handle is attached. Beginning a session resets the count
 * and the causes already told but keeps the handle.
 */
#include "plugin2/host_log.h"

#include <atomic>
#include <mutex>
#include <set>

#ifndef VELMORA_VERSION
// Must be a string literal, since write joins it to its u"" neighbours at compile time.
#define VELMORA_VERSION "0"
#endif

namespace {

std::atomic<LOG_HANDLE*> the_handle{nullptr};
std::atomic<uint32_t> the_version{0};
std::mutex telling;  // the causes, the count, and one line at a time
std::set<std::string> told;
int lines = 0;

enum class level { info, warn };

// Callers hold telling, so the handle's function must not log through here again. The text pointer
// lasts only for the call.
void write(level l, const std::u16string& text) {
    LOG_HANDLE* h = the_handle.load(std::memory_order_acquire);
    if (!h) return;
    const std::u16string line = u"Velmora " VELMORA_VERSION ": " + text;
    auto* fn = l == level::info ? h->info : h->warn;
    if (fn) fn(h, line.c_str());
}

}  // namespace

void host_log_attach(LOG_HANDLE* handle) { the_handle.store(handle, std::memory_order_release); }

void host_log_begin_session(uint32_t host_version) {
    std::lock_guard<std::mutex> hold(telling);
    the_version.store(host_version, std::memory_order_relaxed);
    told.clear();
    lines = 0;
}

uint32_t host_log_version() { return the_version.load(std::memory_order_relaxed); }

void host_log_info(const std::u16string& text) {
    std::lock_guard<std::mutex> hold(telling);
    if (lines >= host_log_max_lines) return;
    ++lines;
    write(level::info, text);
}

// True means the line was counted, even if no handle took it. Once the limit is reached, new
// causes are not remembered.
bool host_log_warn_once(const std::string& cause, const std::u16string& text) {
    std::lock_guard<std::mutex> hold(telling);
    if (lines >= host_log_max_lines || !told.insert(cause).second) return false;
    ++lines;
    write(level::warn, text);
    return true;
}

std::u16string utf16_of(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        uint32_t cp = more == 0 ? c : more == 1 ? c & 31 : more == 2 ? c & 15 : c & 7;
        // A sequence cut off by the end of the text fails here, before its missing bytes are read.
        bool ok = more >= 0 && i + more < text.size() + (more ? 0 : 1);
        for (int k = 1; ok && k <= more; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            ok = (d >> 6) == 2;
            // E2 82 AC goes 2, 130, 8364, which is U+20AC.
            cp = cp << 6 | (d & 63);
        }
        if (!ok) {  // not UTF-8: the byte as it is, in the Latin-1 range
            out += static_cast<char16_t>(c);
            // Only the lead byte is consumed, so the bytes after it are decoded afresh.
            ++i;
            continue;
        }
        i += 1 + more;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, giving the pair D83D DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xd800 + (cp >> 10));
            out += static_cast<char16_t>(0xdc00 + (cp & 1023));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}
