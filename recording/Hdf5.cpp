/*
 * Wraps the HDF5 C library for the recording code: a global lock with error capture, an owning Id
 * that closes each kind of object with its matching call, datasets that grow by appended rows, and
 * attributes written and read back as typed values or text. Guard holds the lock and switches off
 * the library's automatic error printing, so failures stay on the error stack for lastError to
 * summarise. Appendable keeps its row count in step with the dataset's extent, shrinking the
 * extent back when a write fails.
 */
#include "recording/Hdf5.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace voltaris::h5 {

namespace {

// The library's own state is global; this lock mirrors it.
std::mutex gLibrary;

// Error-stack walk callback: collects each entry's description, skipping entries without one;
// returning 0 continues the walk.
herr_t collect(unsigned, const H5E_error2_t* e, void* data) {
    auto* out = static_cast<std::vector<std::string>*>(data);
    if (e->desc) out->emplace_back(e->desc);
    return 0;
}

Id dataspace(int rank, const hsize_t* dims, const hsize_t* maxDims) {
    return Id(H5Screate_simple(rank, dims, maxDims));
}

// An empty list is a null dataspace: a simple one cannot hold no element.
Id listSpace(hsize_t n) { return n == 0 ? Id(H5Screate(H5S_NULL)) : dataspace(1, &n, nullptr); }

// An existing attribute of that name is deleted first, since creating one over it fails; a failed
// create leaves attr empty and returns false.
bool writeRaw(hid_t obj, const char* name, hid_t type, hid_t space, const void* data) {
    if (H5Aexists(obj, name) > 0) H5Adelete(obj, name);
    Id attr(H5Acreate2(obj, name, type, space, H5P_DEFAULT, H5P_DEFAULT));
    // An empty list has nothing to write (and HDF5 refuses a null buffer).
    if (attr && H5Sget_simple_extent_type(space) == H5S_NULL) return true;
    return attr && H5Awrite(attr.get(), type, data) >= 0;
}

// Slots of an appender's chunk cache: a prime, far more than the two chunks it holds.
constexpr std::size_t kAppendCacheSlots = 101;

// A variable-length UTF-8 string type, used both to write text attributes and as the memory type
// for reading variable-length ones.
Id variableString() {
    Id t(H5Tcopy(H5T_C_S1));
    H5Tset_size(t.get(), H5T_VARIABLE);
    H5Tset_cset(t.get(), H5T_CSET_UTF8);
    return t;
}

}  // namespace

std::mutex& libraryLock() { return gLibrary; }

// Automatic printing is switched off for the default stack, so errors remain on it until lastError
// walks it.
Guard::Guard() : lock_(gLibrary) { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

std::string lastError() {
    std::vector<std::string> texts;
    // Walking downward lists the entry of the API call first and the innermost function's entry
    // last.
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, collect, &texts);
    // The system's reason, where the file driver gave one.
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
        // The innermost entry carrying a driver message wins; 17 is the length of the prefix
        // searched for, and without a closing quote the rest of the text is taken.
        const auto at = it->find("error message = '");
        if (at == std::string::npos) continue;
        const auto begin = at + 17;
        const auto end = it->find('\'', begin);
        return it->substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    if (texts.empty()) return "HDF5 error";
    // Innermost first: the most specific reason and what it stopped.
    std::string out = texts.back();
    // E.g. entries "outer" then "inner" give "inner (outer)".
    if (texts.size() > 1) out += " (" + texts.front() + ")";
    return out;
}

// Closes with the call matching the object's type; other types only lose a reference. The id is
// marked invalid even when closing fails, so it is never closed twice, and the result reports that
// failure.
bool Id::reset() {
    if (id_ < 0) return true;
    herr_t rc = 0;
    switch (H5Iget_type(id_)) {
        case H5I_FILE:
            rc = H5Fclose(id_);
            break;
        case H5I_GROUP:
            rc = H5Gclose(id_);
            break;
        case H5I_DATASET:
            rc = H5Dclose(id_);
            break;
        case H5I_DATASPACE:
            rc = H5Sclose(id_);
            break;
        case H5I_DATATYPE:
            rc = H5Tclose(id_);
            break;
        case H5I_ATTR:
            rc = H5Aclose(id_);
            break;
        case H5I_GENPROP_LST:
            rc = H5Pclose(id_);
            break;
        default:
            rc = H5Idec_ref(id_);
            break;
    }
    id_ = H5I_INVALID_HID;
    return rc >= 0;
}

// Starts with no rows, unlimited rows and fixed columns; one column makes a 1-D dataset, more make
// a 2-D one. An extendable dataset needs chunked storage, so chunking is set before anything else
// can fail.
std::optional<Appendable> Appendable::create(hid_t loc, const char* name, hid_t type, hsize_t cols, hsize_t chunkRows,
                                             bool compress) {
    Appendable a;
    a.cols_ = cols;
    a.rank_ = cols > 1 ? 2 : 1;
    const hsize_t dims[2] = {0, cols};
    const hsize_t maxDims[2] = {H5S_UNLIMITED, cols};
    const hsize_t chunk[2] = {chunkRows, cols};
    Id space = dataspace(a.rank_, dims, maxDims);
    Id dcpl(H5Pcreate(H5P_DATASET_CREATE));
    if (!space || !dcpl || H5Pset_chunk(dcpl.get(), a.rank_, chunk) < 0) return std::nullopt;
    // Shuffle is set before deflate level 1, so bytes are regrouped before compression.
    if (compress && (H5Pset_shuffle(dcpl.get()) < 0 || H5Pset_deflate(dcpl.get(), 1) < 0)) return std::nullopt;
    // Rows only ever go on at the end: the chunk being filled is the only one
    // worth keeping. The library's default (1 MB per dataset, chunks kept until
    // it is full) would hold tens of MB across a recording's datasets, growing
    // for days as the upper summary levels fill their chunks.
    Id dapl(H5Pcreate(H5P_DATASET_ACCESS));
    // E.g. 4096 rows × 11 columns of 8-byte doubles make 360448-byte chunks and a 720896-byte
    // cache, room for two; preemption 1.0 evicts fully written chunks first.
    const std::size_t chunkBytes = chunkRows * cols * H5Tget_size(type);
    if (!dapl || H5Pset_chunk_cache(dapl.get(), kAppendCacheSlots, 2 * chunkBytes, 1.0) < 0) return std::nullopt;
    a.set_ = Id(H5Dcreate2(loc, name, type, space.get(), H5P_DEFAULT, dcpl.get(), dapl.get()));
    if (!a.set_) return std::nullopt;
    return a;
}

std::optional<Appendable> Appendable::open(hid_t loc, const char* name) {
    // The link is checked first, so a missing dataset gives nothing rather than a failed open.
    // Rows and columns come from the current extent, a 1-D dataset counting as one column; the
    // default access cache is used here, not the appender's.
    if (H5Lexists(loc, name, H5P_DEFAULT) <= 0) return std::nullopt;
    Appendable a;
    a.set_ = Id(H5Dopen2(loc, name, H5P_DEFAULT));
    if (!a.set_) return std::nullopt;
    Id space(H5Dget_space(a.set_.get()));
    hsize_t dims[2] = {0, 1};
    a.rank_ = H5Sget_simple_extent_ndims(space.get());
    if (a.rank_ < 1 || a.rank_ > 2 || H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0) return std::nullopt;
    a.rows_ = dims[0];
    a.cols_ = a.rank_ == 2 ? dims[1] : 1;
    return a;
}

// `data` holds rows × cols values in memType, filling the rows added at the end; rows_ advances
// only after the write succeeds.
bool Appendable::append(const void* data, hsize_t rows, hid_t memType) {
    if (rows == 0) return true;
    const hsize_t newDims[2] = {rows_ + rows, cols_};
    if (H5Dset_extent(set_.get(), newDims) < 0) return false;
    Id fileSpace(H5Dget_space(set_.get()));
    const hsize_t start[2] = {rows_, 0};
    const hsize_t count[2] = {rows, cols_};
    Id memSpace = dataspace(rank_, count, nullptr);
    if (H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
        H5Dwrite(set_.get(), memType, memSpace.get(), fileSpace.get(), H5P_DEFAULT, data) < 0) {
        // Never longer than what was written: rows of fill values would read as 0 V at time 0.
        const hsize_t oldDims[2] = {rows_, cols_};
        (void)H5Dset_extent(set_.get(), oldDims);
        return false;
    }
    rows_ += rows;
    return true;
}

bool Appendable::read(hsize_t first, hsize_t rows, void* out, hid_t memType) const {
    if (rows == 0) return true;
    // Refuses a range past the rows this object knows; `out` must hold rows × cols values.
    if (first + rows > rows_) return false;
    Id fileSpace(H5Dget_space(set_.get()));
    const hsize_t start[2] = {first, 0};
    const hsize_t count[2] = {rows, cols_};
    Id memSpace = dataspace(rank_, count, nullptr);
    if (H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0) return false;
    return H5Dread(set_.get(), memType, memSpace.get(), fileSpace.get(), H5P_DEFAULT, out) >= 0;
}

bool Appendable::readColumn(hsize_t first, hsize_t rows, hsize_t col, void* out, hid_t memType) const {
    // A 1-D dataset is its own only column, so it is read whole and col is not checked.
    if (rank_ == 1) return read(first, rows, out, memType);
    if (rows == 0) return true;
    if (first + rows > rows_ || col >= cols_) return false;
    Id fileSpace(H5Dget_space(set_.get()));
    const hsize_t start[2] = {first, col};
    const hsize_t count[2] = {rows, 1};
    Id memSpace = dataspace(1, count, nullptr);
    if (H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0) return false;
    return H5Dread(set_.get(), memType, memSpace.get(), fileSpace.get(), H5P_DEFAULT, out) >= 0;
}

bool Appendable::truncate(hsize_t rows) {
    // Only shrinks: a count at or above the current rows leaves the dataset unchanged and
    // succeeds.
    if (rows >= rows_) return true;
    const hsize_t dims[2] = {rows, cols_};
    if (H5Dset_extent(set_.get(), dims) < 0) return false;
    rows_ = rows;
    return true;
}

bool writeAttribute(hid_t obj, const char* name, const std::string& text) {
    Id type = variableString();
    Id space(H5Screate(H5S_SCALAR));
    const char* p = text.c_str();
    // A variable-length string is written as a pointer to its characters, so `text` must outlive
    // the call.
    return writeRaw(obj, name, type.get(), space.get(), &p);
}

bool writeAttribute(hid_t obj, const char* name, const std::vector<std::string>& texts) {
    Id type = variableString();
    Id space = listSpace(texts.size());
    std::vector<const char*> ptrs;
    for (const auto& t : texts) ptrs.push_back(t.c_str());
    // ptrs points into `texts`; an empty list becomes a null-dataspace attribute with nothing
    // written.
    return writeRaw(obj, name, type.get(), space.get(), ptrs.data());
}

bool writeAttribute(hid_t obj, const char* name, double value) {
    Id space(H5Screate(H5S_SCALAR));
    return writeRaw(obj, name, H5T_NATIVE_DOUBLE, space.get(), &value);
}

bool writeAttribute(hid_t obj, const char* name, std::int64_t value) {
    Id space(H5Screate(H5S_SCALAR));
    return writeRaw(obj, name, H5T_NATIVE_INT64, space.get(), &value);
}

bool writeAttribute(hid_t obj, const char* name, const std::vector<double>& values) {
    Id space = listSpace(values.size());
    return writeRaw(obj, name, H5T_NATIVE_DOUBLE, space.get(), values.data());
}

bool writeAttribute(hid_t obj, const char* name, const std::vector<std::int64_t>& values) {
    Id space = listSpace(values.size());
    return writeRaw(obj, name, H5T_NATIVE_INT64, space.get(), values.data());
}

namespace {

// Variable-length strings arrive as library-allocated pointers, freed by H5Dvlen_reclaim whether
// or not the read succeeded, a null one read as empty. Fixed-length ones are read into one buffer
// of n × size bytes, each cut at its first NUL or at size.
std::vector<std::string> readTexts(hid_t attr) {
    std::vector<std::string> out;
    Id fileType(H5Aget_type(attr));
    Id space(H5Aget_space(attr));
    const hssize_t n = H5Sget_simple_extent_npoints(space.get());
    if (n <= 0 || H5Tget_class(fileType.get()) != H5T_STRING) return out;
    if (H5Tis_variable_str(fileType.get()) > 0) {
        Id memType = variableString();
        std::vector<char*> ptrs(static_cast<std::size_t>(n), nullptr);
        if (H5Aread(attr, memType.get(), ptrs.data()) >= 0)
            for (char* p : ptrs) out.emplace_back(p ? p : "");
        H5Dvlen_reclaim(memType.get(), space.get(), H5P_DEFAULT, ptrs.data());
    } else {
        const std::size_t size = H5Tget_size(fileType.get());
        std::vector<char> buf(size * static_cast<std::size_t>(n) + 1, '\0');
        if (H5Aread(attr, fileType.get(), buf.data()) >= 0)
            for (hssize_t i = 0; i < n; ++i) {
                const char* p = buf.data() + size * static_cast<std::size_t>(i);
                out.emplace_back(p, strnlen(p, size));
            }
    }
    return out;
}

// Any integer or float attribute is converted to double on read; another class, no elements or a
// failed read give an empty list.
std::vector<double> readNumbers(hid_t attr) {
    Id space(H5Aget_space(attr));
    const hssize_t n = H5Sget_simple_extent_npoints(space.get());
    Id type(H5Aget_type(attr));
    const H5T_class_t cls = H5Tget_class(type.get());
    if (n <= 0 || (cls != H5T_INTEGER && cls != H5T_FLOAT)) return {};
    std::vector<double> out(static_cast<std::size_t>(n));
    if (H5Aread(attr, H5T_NATIVE_DOUBLE, out.data()) < 0) return {};
    return out;
}

std::string numberText(double v) {
    char buf[40];
    // 15 significant digits keep stored doubles readable: 0.1 prints as 0.1 rather than
    // 0.10000000000000001.
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

// Strings are joined by newlines and numbers by ", ", so every attribute becomes one text under
// its name.
herr_t eachAttribute(hid_t obj, const char* name, const H5A_info_t*, void* data) {
    auto* out = static_cast<std::vector<std::pair<std::string, std::string>>*>(data);
    Id attr(H5Aopen(obj, name, H5P_DEFAULT));
    Id type(H5Aget_type(attr.get()));
    std::string text;
    if (H5Tget_class(type.get()) == H5T_STRING) {
        const auto texts = readTexts(attr.get());
        for (std::size_t i = 0; i < texts.size(); ++i) text += (i ? "\n" : "") + texts[i];
    } else {
        const auto values = readNumbers(attr.get());
        for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + numberText(values[i]);
    }
    out->emplace_back(name, std::move(text));
    return 0;
}

// Every attribute of `obj` into a list, in the file's order: creation order
// needs tracking switched on; name order otherwise.
template <class Item>
std::vector<Item> eachInOrder(hid_t obj, H5A_operator2_t each) {
    std::vector<Item> out;
    hsize_t idx = 0;
    // Iterating by creation order fails when the object does not track it; the partial list is
    // dropped and the walk restarts over the name index.
    if (H5Aiterate2(obj, H5_INDEX_CRT_ORDER, H5_ITER_INC, &idx, each, &out) < 0) {
        out.clear();
        idx = 0;
        H5Aiterate2(obj, H5_INDEX_NAME, H5_ITER_INC, &idx, each, &out);
    }
    return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> attributesAsText(hid_t obj) {
    return eachInOrder<std::pair<std::string, std::string>>(obj, eachAttribute);
}

std::optional<std::string> readTextAttribute(hid_t obj, const char* name) {
    // Absent, non-string and empty attributes give nothing; a list gives its first text.
    if (H5Aexists(obj, name) <= 0) return std::nullopt;
    Id attr(H5Aopen(obj, name, H5P_DEFAULT));
    auto texts = readTexts(attr.get());
    if (texts.empty()) return std::nullopt;
    return texts.front();
}

std::vector<std::string> readTextsAttribute(hid_t obj, const char* name) {
    if (H5Aexists(obj, name) <= 0) return {};
    Id attr(H5Aopen(obj, name, H5P_DEFAULT));
    return readTexts(attr.get());
}

std::optional<double> readNumberAttribute(hid_t obj, const char* name) {
    auto v = readNumbersAttribute(obj, name);
    if (v.empty()) return std::nullopt;
    return v.front();
}

std::vector<double> readNumbersAttribute(hid_t obj, const char* name) {
    if (H5Aexists(obj, name) <= 0) return {};
    Id attr(H5Aopen(obj, name, H5P_DEFAULT));
    return readNumbers(attr.get());
}

namespace {

// Records scalar apart from the count, since a scalar and a one-element list both hold one value.
// A negative point count is taken as 0, and a failed read empties the values while the attribute
// is still listed by name.
herr_t eachTypedAttribute(hid_t obj, const char* name, const H5A_info_t*, void* data) {
    auto* out = static_cast<std::vector<recording::Attribute>*>(data);
    Id attr(H5Aopen(obj, name, H5P_DEFAULT));
    Id type(H5Aget_type(attr.get()));
    Id space(H5Aget_space(attr.get()));
    recording::Attribute a;
    a.name = name;
    a.scalar = H5Sget_simple_extent_type(space.get()) == H5S_SCALAR;
    const hssize_t n = std::max<hssize_t>(0, H5Sget_simple_extent_npoints(space.get()));
    switch (H5Tget_class(type.get())) {
        case H5T_STRING:
            a.texts = readTexts(attr.get());
            break;
        case H5T_INTEGER:
            a.kind = recording::Attribute::Kind::Integer;
            a.integers.resize(static_cast<std::size_t>(n));
            if (n > 0 && H5Aread(attr.get(), H5T_NATIVE_INT64, a.integers.data()) < 0) a.integers.clear();
            break;
        case H5T_FLOAT:
            a.kind = recording::Attribute::Kind::Float;
            a.floats.resize(static_cast<std::size_t>(n));
            if (n > 0 && H5Aread(attr.get(), H5T_NATIVE_DOUBLE, a.floats.data()) < 0) a.floats.clear();
            break;
        default:
            return 0;  // no other kind is written; another tool's is left out
    }
    out->push_back(std::move(a));
    return 0;
}

}  // namespace

std::vector<recording::Attribute> attributes(hid_t obj) {
    return eachInOrder<recording::Attribute>(obj, eachTypedAttribute);
}

}  // namespace voltaris::h5
