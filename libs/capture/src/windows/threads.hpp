// The engine's thread bodies and how they are started.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>  // std::move_only_function
#include <string>
#include <thread>

#include "capture/engine.hpp"

namespace capture {

// Starts a thread that carries `name` (as far as the system allows); the failure is the
// system's text.
std::expected<std::thread, std::string> start_named_thread(const char* name,
                                                           std::move_only_function<void()> body);

void analog_poller_main(SharedState state, SharedFlag analog_stop, std::int64_t clock_frequency,
                        std::int64_t clock_start);

void session_writer_main(SharedState state, SharedFlag writer_stop, SharedFolder writer_folder,
                         SharedSession writer_session, std::int64_t clock_frequency,
                         std::int64_t clock_start);

}  // namespace capture
