#include "ui/CommandLine.hpp"

namespace q7 {

namespace {

// A relative path is taken from the current folder, which is put in front
// of it and nothing more: "." and ".." stay for the system to resolve, since
// ".." after a link to a folder leads to the parent of the link's target,
// which no rule on the text can see.
std::filesystem::path absoluteFile(const std::string& argument) {
    const std::filesystem::path file(argument);
    if (file.is_absolute()) {
        return file;
    }
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return error ? file : here / file;
}

} // namespace

CommandLine CommandLine::parse(const std::vector<std::string>& arguments) {
    CommandLine line;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        if (argument.empty()) {
            continue;
        }
        if (!optionsEnded && argument.front() == '-') {
            if (argument == offlineHealthCheckArgument) {
                line.offlineHealthCheck = true;
            } else if (argument == endOfOptions) {
                optionsEnded = true;
            } else if (!line.unknownOption) {
                line.unknownOption = argument;
            }
            continue;
        }
        line.files.push_back(absoluteFile(argument));
    }
    return line;
}

std::string CommandLine::refusal() const {
    std::string text;
    if (unknownOption) {
        text = "q7desk: unknown option " + *unknownOption + "\n";
    }
    return text + std::string(usage);
}

ToolkitArguments::ToolkitArguments(int argc, char** argv) {
    int index = 0;
    if (argc > 0) {
        storage_.emplace_back(argv[index++]); // the program's name, never taken for "--"
    }
    for (; index < argc && std::string_view(argv[index]) != CommandLine::endOfOptions; ++index) {
        storage_.emplace_back(argv[index]);
    }
    for (; index < argc; ++index) {
        fromEnd_.emplace_back(argv[index]);
    }
    for (std::string& argument : storage_) {
        arguments_.push_back(argument.data());
    }
    arguments_.push_back(nullptr);
    argc_ = static_cast<int>(storage_.size());
}

std::vector<std::string> ToolkitArguments::remaining() const {
    std::vector<std::string> arguments;
    for (int index = 1; index < argc_; ++index) {
        arguments.emplace_back(arguments_[static_cast<std::size_t>(index)]);
    }
    arguments.insert(arguments.end(), fromEnd_.begin(), fromEnd_.end());
    return arguments;
}

} // namespace q7
