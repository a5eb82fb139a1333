#pragma once
// The station's computer name and IPv4 address.

#include <QString>

#include <functional>
#include <optional>

namespace HostName {

// Longest computer name (NetBIOS rule).
constexpr int kMaxComputerName = 15;

// The host name cut to kMaxComputerName characters; empty when the system gives none.
QString computerName();

// The first IPv4 address the name service lists for `name`, as dotted decimal text;
// nothing when the name does not resolve.
std::optional<QString> firstIPv4(const QString &name);

// Seam for tests: answers firstIPv4 instead of the name service. Empty: the real lookup.
using Resolver = std::function<std::optional<QString>(const QString &name)>;
void setResolver(Resolver resolver);

}
