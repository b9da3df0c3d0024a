#pragma once
// The process's file-mode creation mask, read without setting it. umask() can only be read by
// setting it, and another thread (the web engine's) creating a file at that moment would get the
// mask set meanwhile; the kernel shows the mask in /proc/self/status instead.
#include <QByteArray>

#include <sys/types.h>

#include <optional>

namespace Umask {

// When the mask cannot be read: the most private one, so that nothing is ever made more open
// than the user asked for.
constexpr mode_t kFallback = 077;

// The mask in force, from /proc/self/status; kFallback when that cannot be read.
mode_t Current();

// The mask that the "Umask:" line of a /proc/self/status text gives; nothing when the text has no
// such line or the line holds no octal mask.
std::optional<mode_t> FromStatus(const QByteArray &status);

} // namespace Umask
