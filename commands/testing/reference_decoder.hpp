#pragma once
// The independent decoder that tests and the benchmark compare ours with:
// tools/encoding/reference-decode.mjs, run by Node (see that script for what
// it is and for the batch format spoken here).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands/testing/temp_dir.hpp"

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
    std::string input;
    auto put32 = [&](std::size_t value) {
        const auto v = static_cast<std::uint32_t>(value);
        input += {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    for (const auto& batch : batches) {
        input += static_cast<char>(batch.mode);
        input += static_cast<char>(batch.label.size());
        input += batch.label;
        put32(batch.bodies.size());
        for (const auto& body : batch.bodies) {
            put32(body.size());
            input += body;
        }
    }
    const TempDir dir;
    const auto in = dir.write("in", input);
    const auto out = dir.path() / "out";
    run_reference_decoder({"decode", in.string(), out.string()});
    std::ifstream file(out, std::ios::binary);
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
