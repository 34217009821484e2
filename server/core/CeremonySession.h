#pragma once
// How long a ceremony stays in progress after its last step: the session time-out the signing library
// applies to it ("ClientSessionTimeout" of the local machine, 30 seconds by default). Past it the ceremony
// cannot finish, so it holds no place among the connections.
#include <chrono>
#include <string>

namespace Server {

constexpr std::chrono::seconds kDefaultCeremonySession{30};

// The time-out a registry text gives: leading white space and a sign, then digits, anything after them
// ignored; a text without a number keeps the default, a negative number means none.
std::chrono::seconds ceremonySessionFrom(const std::string& text);
// Read when a ceremony starts (its later steps keep that value).
std::chrono::seconds ceremonySession();

}  // namespace Server
