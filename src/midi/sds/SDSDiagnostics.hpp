#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace q7 {

// The fields of a diagnostic event of the SDS drivers: all text, integers in decimal.
using SDSDiagnosticFields = std::map<std::string, std::string>;
// Receives an event name ("sds.sender.send", ...) with its fields.
using SDSDiagnosticHandler = std::function<void(const std::string& name, const SDSDiagnosticFields& fields)>;

namespace SDSDiagnostics {

// A duration as a decimal number of seconds with at least one fractional
// digit, a blank and the word seconds: "0.5 seconds", "5.0 seconds".
std::string secondsText(std::chrono::nanoseconds duration);

// A number with at least one fractional digit and no more digits than it
// takes to read it back: "0.05", "5.0", "3600.0"; "inf" and "nan" as such.
std::string decimalText(double value);

} // namespace SDSDiagnostics
} // namespace q7
