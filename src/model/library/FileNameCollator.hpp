#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace q7 {

// Orders file names as a file manager does: letters without regard to case,
// runs of digits by their numeric value, under one locale.
class FileNameCollator final {
public:
    // An empty locale name takes the user's locale; the C and POSIX locales
    // take the root locale's order.
    explicit FileNameCollator(const std::string& localeName = {});
    ~FileNameCollator();
    FileNameCollator(const FileNameCollator&) = delete;
    FileNameCollator& operator=(const FileNameCollator&) = delete;

    // Negative when a comes first, 0 when the names compare as the same.
    int compare(std::string_view a, std::string_view b) const;

private:
    std::unique_ptr<icu::Collator> collator_;
};

} // namespace q7
