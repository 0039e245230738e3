#pragma once

// Returns when the condition holds; otherwise raises the integrity failure,
// a std::runtime_error whose message is "integrity". The message is never
// shown: every failure ends the run with the same warning.
void require(bool condition);
