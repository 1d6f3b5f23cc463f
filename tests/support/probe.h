// Probes for what some tests need and a machine may lack: a network namespace
// (unshare --net), a pseudo-terminal (script), another user (setpriv as root),
// a working system ping, a lowered resource limit (prlimit). A container's root, for one, has no
// CAP_SYS_ADMIN and so no namespace. Each probe tries the real thing once per
// test process and keeps its answer: empty when the test can go on, otherwise
// the reason to skip with:
//
//   if (const std::string& why = no_net_namespace(); !why.empty()) GTEST_SKIP() << why;
#pragma once

#include <string>

namespace kelmo::testing {

/// The path of the program `name` on PATH; empty when PATH has none.
std::string find_program(const std::string& name);

/// Why `unshare --net` cannot run a program here.
const std::string& no_net_namespace();
/// Why `script` cannot run a program on a pseudo-terminal here.
const std::string& no_script();
/// Why `setpriv` cannot run a program as uid and gid 65534 here (it needs root).
const std::string& no_setpriv();
/// Why the system `ping` cannot ping 127.0.0.1 here (it needs CAP_NET_RAW, or
/// a group that may open ICMP sockets).
const std::string& no_ping();
/// Why `prlimit` cannot run a program under a lowered limit here.
const std::string& no_prlimit();

}  // namespace kelmo::testing
