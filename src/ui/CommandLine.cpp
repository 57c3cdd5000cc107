#include "ui/CommandLine.hpp"

#include <QFileInfo>

namespace q7 {

CommandLine CommandLine::parse(const QStringList& arguments) {
    CommandLine line;
    for (const QString& argument : arguments) {
        if (argument == offlineHealthCheckArgument) {
            line.offlineHealthCheck = true;
        } else if (!argument.isEmpty()) {
            line.files.emplace_back(QFileInfo(argument).absoluteFilePath().toStdString());
        }
    }
    return line;
}

} // namespace q7
