// velmora.auf2's lines in the host's log window (the log handle the host
// hands to InitializeLogger). Each line starts "Velmora <version>: "; a
// session (InitializePlugin to UninitializePlugin) writes one info line at
// its start and at most one warn line per cause, at most 16 lines in all,
// so that nothing is written per frame. Lines are written only from
// InitializePlugin or from the thread of a call of func_proc_video: the
// callers see to that. Without a handle nothing is written.
#pragma once

#include <cstdint>
#include <string>

#include "host2/aviutl2_filter.h"

constexpr int host_log_max_lines = 16;

// InitializeLogger: the handle to write to (null: none). UninitializePlugin
// lets it go.
void host_log_attach(LOG_HANDLE* handle);
// InitializePlugin: a new session with the host's version; the causes seen
// so far are forgotten. UninitializePlugin ends it the same way.
void host_log_begin_session(uint32_t host_version);
// The version the session began with (0 when InitializePlugin was never
// called).
uint32_t host_log_version();

// One info line (the start-up line).
void host_log_info(const std::u16string& text);
// A warn line, unless `cause` was already told this session or the session
// has written its 16 lines; true when written.
bool host_log_warn_once(const std::string& cause, const std::u16string& text);

// ASCII and UTF-8 text to UTF-16, for lines built from compiler messages
// and numbers.
std::u16string utf16_of(const std::string& text);
