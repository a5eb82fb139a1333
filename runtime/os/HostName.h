#pragma once
// The station's computer name and IPv4 address.

#include "runtime/strings/RuntimeExport.h"

#include <QString>

#include <functional>
#include <optional>

namespace HostName {

// Longest computer name (NetBIOS rule).
constexpr int kMaxComputerName = 15;

// The host name as the system gives it (for a domain name, all of it); empty when none.
SUITE_RUNTIME_EXPORT QString hostName();

// The computer name of a host name: its first label cut to kMaxComputerName characters.
SUITE_RUNTIME_EXPORT QString computerNameOf(const QString &hostName);

// The first IPv4 address the name service lists for `name`, as dotted decimal text;
// nothing when the name does not resolve.
SUITE_RUNTIME_EXPORT std::optional<QString> firstIPv4(const QString &name);

// Seam for tests: answers firstIPv4 instead of the name service. Empty: the real lookup.
using Resolver = std::function<std::optional<QString>(const QString &name)>;
SUITE_RUNTIME_EXPORT void setResolver(Resolver resolver);

}
