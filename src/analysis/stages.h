// The stages of a run, each told with its time as it ends, for --verbose and the Python
// module's progress.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

class Stages {
  public:
    // Tells nothing when `tell` is empty; `tell` must outlive the object.
    explicit Stages(const std::function<void(const std::string&)>& tell) : tell_(tell) {}

    // "read the mass                          0.12 s": the time since the last stage ended.
    void done(const char* stage) {
        const auto now = std::chrono::steady_clock::now();
        if (tell_) {
            char line[120];
            std::snprintf(line, sizeof line, "%-34s %8.2f s", stage,
                          std::chrono::duration<double>(now - start_).count());
            tell_(line);
        }
        start_ = now;
    }
    // A line of detail, e.g. how the solver went.
    void detail(const std::string& text) const {
        if (tell_) tell_(text);
    }

  private:
    const std::function<void(const std::string&)>& tell_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};
