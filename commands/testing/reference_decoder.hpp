#pragma once
// The independent decoder that tests and the benchmark compare ours with:
// tools/encoding/reference-decode.mjs, run by Node (see that script for what
// it is and for the batch format spoken here).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qs::testing {

inline std::filesystem::path reference_decoder_script() {
    return std::filesystem::path(QS_SOURCE_DIR) / "tools" / "encoding" / "reference-decode.mjs";
}

// Runs the script with `arguments` (paths and labels, quoted here) and gives
// what it printed; throws when it fails.
inline std::string run_reference_decoder(const std::vector<std::string>& arguments) {
    std::string command = "node '" + reference_decoder_script().string() + "'";
    for (const auto& argument : arguments) {
        if (argument.find('\'') != std::string::npos) throw std::invalid_argument("quote in an argument");
        command += " '" + argument + "'";
    }
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start " + command);
    std::string printed;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) printed.append(buffer, n);
    if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command + " (is tools/encoding installed?)");
    return printed;
}

// A temporary file that is removed with this object.
class ScratchFile {
public:
    ScratchFile() {
        std::string name = (std::filesystem::temp_directory_path() / "qs-encoding-XXXXXX").string();
        const int fd = ::mkstemp(name.data());
        if (fd < 0) throw std::runtime_error("cannot create a temporary file");
        ::close(fd);
        path_ = name;
    }
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

enum class ReferenceMode : unsigned char {
    decoder = 0,        // the label's decoder alone, as decode_to_utf8
    response_body = 1,  // byte-order mark and label, as decode_answer
};

struct ReferenceBatch {
    ReferenceMode mode;
    std::string label;
    std::vector<std::string> bodies;
};

// Decodes every body of every batch by the reference; the texts come back
// in the same order, batch by batch.
inline std::vector<std::vector<std::string>> reference_decode(const std::vector<ReferenceBatch>& batches) {
    ScratchFile in, out;
    {
        std::ofstream file(in.path(), std::ios::binary);
        auto put32 = [&](std::size_t value) {
            const auto v = static_cast<std::uint32_t>(value);
            const char bytes[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
            file.write(bytes, 4);
        };
        for (const auto& batch : batches) {
            file.put(static_cast<char>(batch.mode));
            file.put(static_cast<char>(batch.label.size()));
            file << batch.label;
            put32(batch.bodies.size());
            for (const auto& body : batch.bodies) {
                put32(body.size());
                file << body;
            }
        }
        if (!file.flush()) throw std::runtime_error("cannot write the reference input");
    }
    run_reference_decoder({"decode", in.path().string(), out.path().string()});
    std::ifstream file(out.path(), std::ios::binary);
    const std::string texts((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t pos = 0;
    std::vector<std::vector<std::string>> decoded;
    for (const auto& batch : batches) {
        auto& texts_of_batch = decoded.emplace_back();
        for (std::size_t i = 0; i < batch.bodies.size(); ++i) {
            if (texts.size() - pos < 4) throw std::runtime_error("the reference answered too little");
            const auto* b = reinterpret_cast<const unsigned char*>(texts.data() + pos);
            const std::size_t length = b[0] | b[1] << 8 | b[2] << 16 | std::size_t(b[3]) << 24;
            if (texts.size() - pos - 4 < length) throw std::runtime_error("the reference answered too little");
            texts_of_batch.push_back(texts.substr(pos + 4, length));
            pos += 4 + length;
        }
    }
    if (pos != texts.size()) throw std::runtime_error("the reference answered too much");
    return decoded;
}

}  // namespace qs::testing
