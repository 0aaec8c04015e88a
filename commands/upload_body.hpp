#pragma once
// The multipart/form-data body of an upload: two text parts and the file part,
// produced piece by piece while the connection takes it. The file is read in
// pieces of at most 4096 bytes and never held whole; its size is never asked.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace qs {

// Opens a regular file for reading only. Anything else is refused here rather than
// read: a folder with the system's text (EISDIR), a device, named pipe or socket
// with "not a regular file: it is …". Otherwise the error is the system's text.
Result<UniqueFd> open_file_for_upload(const std::string& path);

// Four pseudo-random 64-bit numbers as 16 lower-case hex digits each, joined by "-".
std::string make_form_boundary();

// The filename parameter's value: backslash, double quote, CR and LF escaped
// with a backslash; everything else as its UTF-8 bytes.
std::string escape_form_filename(std::string_view filename);

struct UploadForm {
    std::string boundary;
    std::string parent_id;
    std::string relative_path;
    std::string filename;
};

class UploadBody {
public:
    static constexpr std::size_t kFilePiece = 4096;

    UploadBody(const UploadForm& form, UniqueFd file);

    // Fills up to `capacity` bytes of `out` with the next bytes of the body and
    // returns how many; 0 once the body is complete. A read error of the file
    // gives the operating system's text.
    Result<std::size_t> read(char* out, std::size_t capacity);

    // Everything produced so far, for callers that count.
    std::size_t produced() const { return produced_; }

private:
    enum class Stage { head, file, tail, done };

    std::string head_;
    std::string tail_;
    UniqueFd file_;
    Stage stage_ = Stage::head;
    std::size_t offset_ = 0;  // within head_ or tail_
    std::size_t produced_ = 0;
};

}  // namespace qs
