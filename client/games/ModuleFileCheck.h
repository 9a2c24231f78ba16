#pragma once
// Whether a module file of the working folder may be loaded. A game module
// runs with the user's rights, so only a file that nobody but the user or
// root can have written is: the file itself (lstat), and for a symbolic
// link both the link and what it leads to, the target's folder included,
// so that the installed games that the launcher links into the user's
// folder (root's files in /usr) keep working. Any thread.

#include <string>
#include <sys/types.h>

namespace quorvil {

// Why the file is refused ("owned by user 1001", ...), or empty when it may
// be loaded by the user with that id.
std::string ModuleFileRefusal(const std::string& path, uid_t user);
std::string ModuleFileRefusal(const std::string& path);  // the process's own user

}  // namespace quorvil
