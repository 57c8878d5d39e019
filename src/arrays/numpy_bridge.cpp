#include "arrays/numpy_bridge.h"

#define NPY_NO_DEPRECATED_API NPY_API_VERSION
#include <numpy/arrayobject.h>

#include <cstring>

namespace tarnwick {
ConversionSignals::~ConversionSignals() = default;
}

namespace tarnwick::numpy_bridge {

static_assert(sizeof(npy_intp) == sizeof(std::int64_t), "shapes are read as 64-bit extents");

namespace {

enum class State { unloaded, loaded, failed };
State state = State::unloaded;
PyTypeObject* owner_type = nullptr;

// The base of every result: owns the block and exports it as writable bytes,
// which NumPy asks for when a result is made writeable again.
struct Owner {
    PyObject_HEAD
    void* raw;
    void* data;
    Py_ssize_t bytes;
};

// Instances of a heap type hold a reference to it (PyObject_New takes it).
void owner_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    ResultBlock::free_block(reinterpret_cast<Owner*>(self)->raw);
    PyObject_Free(self);
    Py_DECREF(type);
}

int owner_getbuffer(PyObject* self, Py_buffer* view, int flags) {
    auto* o = reinterpret_cast<Owner*>(self);
    return PyBuffer_FillInfo(view, self, o->data, o->bytes, 0, flags);
}

PyType_Slot owner_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(owner_dealloc)},
    {Py_bf_getbuffer, reinterpret_cast<void*>(owner_getbuffer)},
    {Py_tp_doc, const_cast<char*>("Owns the memory of a tarnwick_ml result array.")},
    {0, nullptr},
};

PyType_Spec owner_spec = {
    "tarnwick_ml.ResultBuffer", sizeof(Owner), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    owner_slots,
};

bool load() {
    if (PyArray_ImportNumPyAPI() < 0) return false;
    owner_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&owner_spec));
    return owner_type != nullptr;
}

int type_number(Element element) { return element == Element::float32 ? NPY_FLOAT : NPY_DOUBLE; }

// Whether src is an exact ndarray, loading the API at the first one. Before
// the API is loaded only the type's name can say so; an array argument means
// NumPy is imported already, so loading is cheap then.
bool is_exact_ndarray(PyObject* src) {
    if (state != State::loaded &&
        (state == State::failed || std::strcmp(Py_TYPE(src)->tp_name, "numpy.ndarray") != 0 || !available()))
        return false;
    return Py_TYPE(src) == &PyArray_Type;
}

// The dtypes nanobind converts from (through DLPack it imports bool, integers
// and floats of these widths; complex is never converted to a real dtype).
bool convertible(int type_num) {
    switch (type_num) {
        case NPY_BOOL: case NPY_BYTE: case NPY_UBYTE: case NPY_SHORT: case NPY_USHORT: case NPY_INT: case NPY_UINT:
        case NPY_LONG: case NPY_ULONG: case NPY_LONGLONG: case NPY_ULONGLONG: case NPY_HALF: case NPY_FLOAT:
        case NPY_DOUBLE:
            return true;
        default:
            return false;
    }
}

// The dtype of a convertible array (convertible()): integers by signedness
// and width, since the C types behind NPY_INT, NPY_LONG and NPY_LONGLONG
// differ between platforms.
Dtype dtype_of_array(PyArrayObject* a) {
    npy_intp size = PyArray_ITEMSIZE(a);
    switch (PyArray_DESCR(a)->type_num) {
        case NPY_BOOL: return Dtype::boolean;
        case NPY_HALF: return Dtype::float16;
        case NPY_FLOAT: return Dtype::float32;
        case NPY_DOUBLE: return Dtype::float64;
        case NPY_BYTE: case NPY_SHORT: case NPY_INT: case NPY_LONG: case NPY_LONGLONG:
            return size == 1 ? Dtype::int8 : size == 2 ? Dtype::int16 : size == 4 ? Dtype::int32 : Dtype::int64;
        default:
            return size == 1 ? Dtype::uint8 : size == 2 ? Dtype::uint16 : size == 4 ? Dtype::uint32 : Dtype::uint64;
    }
}

void fill(View& view, PyArrayObject* a, PyObject* converted) {
    view.data = PyArray_DATA(a);
    view.shape = reinterpret_cast<const std::int64_t*>(PyArray_DIMS(a));
    view.ndim = static_cast<std::size_t>(PyArray_NDIM(a));
    view.stride = PyArray_ITEMSIZE(a);
    view.dtype = dtype_of_array(a);
    view.converted = converted;
}

// The elements a kernel reads, in their order, when they lie at one stride:
// a C-contiguous array of any rank (its first elements in memory order) or a
// one-dimensional array with any strides. The whole array for the check of
// the conversion, as NumPy's cast converts all of it.
bool one_stride(PyArrayObject* a, std::ptrdiff_t& stride) {
    stride = PyArray_ITEMSIZE(a);
    if (PyArray_IS_C_CONTIGUOUS(a)) return true;
    if (PyArray_NDIM(a) != 1) return false;
    stride = PyArray_STRIDES(a)[0];
    return true;
}

// Whether the kernel reads every element of the array: it reads the first
// extent only, so of an array of more dimensions only a conversion that can
// raise no floating-point error may be left to it.
bool reads_all_it_checks(const View& view, PyArrayObject* a, Element element) {
    Source x{view.data, view.stride, view.dtype};
    return PyArray_NDIM(a) <= 1 || !(element == Element::float32 ? x.is_checked<float>() : x.is_checked<double>());
}

}  // namespace

bool available() noexcept {
    if (state == State::unloaded) {
        state = load() ? State::loaded : State::failed;
        // A failed load is remembered; the caller falls back to nanobind's own path.
        if (state == State::failed) PyErr_Clear();
    }
    return state == State::loaded;
}

Read read_in_place(PyObject* src, Element element, int rank, bool convert, bool reads_converted,
                   View& view) noexcept {
    if (!is_exact_ndarray(src)) return Read::not_handled;
    auto* a = reinterpret_cast<PyArrayObject*>(src);
    int type_num = PyArray_DESCR(a)->type_num;
    bool own_dtype = type_num == type_number(element);
    if (!own_dtype && !convert) return Read::refused;
    // What nanobind refuses (a wrong rank) or imports some other way is left to it.
    constexpr int behaved = NPY_ARRAY_ALIGNED | NPY_ARRAY_WRITEABLE;
    if ((rank >= 0 && PyArray_NDIM(a) != rank) || (PyArray_FLAGS(a) & behaved) != behaved ||
        !PyArray_ISNOTSWAPPED(a))
        return Read::not_handled;
    if (own_dtype && PyArray_IS_C_CONTIGUOUS(a)) {
        fill(view, a, nullptr);
        return Read::in_place;
    }
    // Not C-contiguous: without conversion nanobind refuses it too.
    if (!convert) return Read::refused;
    if (!convertible(type_num)) return Read::not_handled;
    std::ptrdiff_t stride;
    if (reads_converted && one_stride(a, stride)) {
        fill(view, a, nullptr);
        view.stride = stride;
        if (reads_all_it_checks(view, a, element)) return Read::in_place;
    }
    return cast_copy(src, element, view) ? Read::in_place : Read::refused;
}

// nanobind's conversion, astype(dtype, "C"), as NumPy's C API spells it (a
// new C-ordered array, cast unsafely), without nanobind's DLPack round trips
// or astype's parsing of the dtype name; a failure refuses the argument, as
// in nanobind.
bool cast_copy(PyObject* src, Element element, View& view) noexcept {
    PyObject* copy =
        PyArray_CastToType(reinterpret_cast<PyArrayObject*>(src), PyArray_DescrFromType(type_number(element)), 0);
    if (!copy) {
        PyErr_Clear();
        return false;
    }
    fill(view, reinterpret_cast<PyArrayObject*>(copy), copy);
    return true;
}

bool exports_like_ndarray(PyObject* src) noexcept {
    PyBufferProcs* procs = Py_TYPE(src)->tp_as_buffer;
    return state == State::loaded && procs && procs->bf_getbuffer == PyArray_Type.tp_as_buffer->bf_getbuffer;
}

PyObject* to_numpy(ResultBlock&& block, Element element, int ndim, const std::size_t* shape) noexcept {
    auto* owner = PyObject_New(Owner, owner_type);
    if (!owner) return nullptr;  // the block frees itself
    owner->data = block.data();
    owner->bytes = static_cast<Py_ssize_t>(block.bytes());
    owner->raw = block.release();

    npy_intp dims[NPY_MAXDIMS];
    for (int i = 0; i < ndim; ++i) dims[i] = static_cast<npy_intp>(shape[i]);
    PyObject* array = PyArray_NewFromDescr(&PyArray_Type, PyArray_DescrFromType(type_number(element)), ndim, dims,
                                           nullptr, owner->data, NPY_ARRAY_CARRAY, nullptr);
    if (!array) {
        Py_DECREF(owner);
        return nullptr;
    }
    // Steals the owner's reference, also when it fails.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), reinterpret_cast<PyObject*>(owner)) < 0) {
        Py_DECREF(array);
        return nullptr;
    }
    return array;
}

}  // namespace tarnwick::numpy_bridge
