// Polling for a condition that another thread brings about.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

// Polls Condition every millisecond for up to TimeoutMs; false when it never held.
inline bool WaitFor(const std::function<bool()>& Condition, int64_t TimeoutMs = 15000) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
