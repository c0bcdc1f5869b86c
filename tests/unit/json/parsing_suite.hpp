#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// The JSONTestSuite parsing cases, read in place from the shared conformance data.
namespace zarn::json::testing {

inline const std::filesystem::path parsing_suite_dir =
    std::filesystem::path(ZARN_SHARED_DIR) / "conformance/json/test_parsing";

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace zarn::json::testing
