#pragma once
// Thin owners over the HDF5 C API. Debian builds libhdf5 without thread
// safety, so every call into it runs under the one lock below, whichever
// thread makes it: the recording's writer thread, or a reader.
#include <hdf5.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recording/Attribute.h"

namespace voltaris::h5 {

// The library is process-wide state, so its lock is too.
std::mutex& libraryLock();

// Holds the lock and keeps HDF5 from printing its error stack; errors are
// reported through lastError().
class Guard {
public:
    Guard();

private:
    std::lock_guard<std::mutex> lock_;
};

// The innermost reason of the last failure, e.g. "No space left on device".
std::string lastError();

class Id {
public:
    Id() = default;
    explicit Id(hid_t id) : id_(id) {}
    ~Id() { reset(); }
    Id(Id&& o) noexcept : id_(o.id_) { o.id_ = H5I_INVALID_HID; }
    Id& operator=(Id&& o) noexcept {
        if (this != &o) {
            reset();
            id_ = o.id_;
            o.id_ = H5I_INVALID_HID;
        }
        return *this;
    }
    Id(const Id&) = delete;
    Id& operator=(const Id&) = delete;
    hid_t get() const { return id_; }
    explicit operator bool() const { return id_ >= 0; }
    // Closes now; false when closing failed (a file whose last writes failed).
    bool reset();

private:
    hid_t id_ = H5I_INVALID_HID;
};

// A chunked dataset of `cols` columns (1: one-dimensional) that grows by rows.
class Appendable {
public:
    Appendable() = default;
    // Creates it; compressed with shuffle + deflate when `compress`.
    static std::optional<Appendable> create(hid_t loc, const char* name, hid_t type, hsize_t cols, hsize_t chunkRows,
                                            bool compress);
    static std::optional<Appendable> open(hid_t loc, const char* name);
    bool append(const void* data, hsize_t rows, hid_t memType);
    // Rows [first, first + rows) into `out`, in memType.
    bool read(hsize_t first, hsize_t rows, void* out, hid_t memType) const;
    // Rows [first, first + rows) of column `col` only.
    bool readColumn(hsize_t first, hsize_t rows, hsize_t col, void* out, hid_t memType) const;
    bool truncate(hsize_t rows);
    hsize_t rows() const { return rows_; }
    hsize_t cols() const { return cols_; }
    hid_t id() const { return set_.get(); }

private:
    Id set_;
    hsize_t rows_ = 0;
    hsize_t cols_ = 1;
    int rank_ = 1;
};

// Attributes on an object.
bool writeAttribute(hid_t obj, const char* name, const std::string& text);
bool writeAttribute(hid_t obj, const char* name, const std::vector<std::string>& texts);
bool writeAttribute(hid_t obj, const char* name, double value);
bool writeAttribute(hid_t obj, const char* name, std::int64_t value);
bool writeAttribute(hid_t obj, const char* name, const std::vector<double>& values);
bool writeAttribute(hid_t obj, const char* name, const std::vector<std::int64_t>& values);

// Every attribute of `obj` in creation order, each as text (arrays joined
// with ", ", string arrays one entry a line).
std::vector<std::pair<std::string, std::string>> attributesAsText(hid_t obj);
// The same with their types: integers as int64, floats as double.
std::vector<recording::Attribute> attributes(hid_t obj);
std::optional<std::string> readTextAttribute(hid_t obj, const char* name);
std::vector<std::string> readTextsAttribute(hid_t obj, const char* name);
std::optional<double> readNumberAttribute(hid_t obj, const char* name);
std::vector<double> readNumbersAttribute(hid_t obj, const char* name);

}  // namespace voltaris::h5
