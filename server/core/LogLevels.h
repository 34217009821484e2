#pragma once
// One bit per level; a mask of them selects what is written.
namespace Server {
constexpr int kLogError = 1;
constexpr int kLogWarning = 2;
constexpr int kLogNotice = 4;
constexpr int kLogInfo = 8;
constexpr int kLogDebug = 16;
}  // namespace Server
