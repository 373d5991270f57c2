// Exceptions of the engine. They stay inside the transcoder and the component operations that
// turn them into a result and LastErrMsg; a worker's top level catches everything.
#pragma once

#include <stdexcept>
#include <string>

namespace talvoro {

// A rejected option, file or codec of a conversion task; its message becomes the task's error.
class TranscodeException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A broken precondition that the caller could have checked (wrong tag length, second logger).
class AssertionFailure : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A text that is not a number where a number is required.
class ConversionError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

} // namespace talvoro
