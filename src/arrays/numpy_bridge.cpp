#include "arrays/numpy_bridge.h"

#define NPY_NO_DEPRECATED_API NPY_API_VERSION
#include <numpy/arrayobject.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace tarnwick {
ConversionSignals::~ConversionSignals() = default;
}

namespace tarnwick::numpy_bridge {

namespace {

// unloaded until a load succeeds or finds NumPy unusable for this build; read
// without the lock, so a loaded state publishes the API table and the owner type.
enum class State { unloaded, loaded, unusable };
std::atomic<State> state{State::unloaded};
std::mutex load_lock;
thread_local bool publishing = false;  // this thread holds load_lock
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
    "tarnwick_ml.ResultBuffer", sizeof(Owner), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE, owner_slots,
};

// The pending error, raised while loading, reaches the caller as from any
// import when it is an interrupt, an exit or a failed allocation; anything else
// is nanobind's to report. Either way the load is tried again later.
Api attempt_failed() {
    if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError))
        return Api::interrupted;
    PyErr_Clear();
    return Api::missing;
}

Api unusable() {
    state.store(State::unusable, std::memory_order_release);
    return Api::missing;
}

// NumPy's array module where its own _import_array looks for it (numpy._core
// from 2.0 on, numpy.core before), without printing anything on failure.
PyObject* import_multiarray() {
    PyObject* module = PyImport_ImportModule("numpy._core._multiarray_umath");
    if (!module && PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) {
        PyErr_Clear();
        module = PyImport_ImportModule("numpy.core._multiarray_umath");
    }
    return module;
}

// The checks of NumPy's _import_array: an ABI no newer and a C-API feature
// level no older than this build's, and the byte order it was built for.
bool fits_this_build() {
    if (static_cast<unsigned>(NPY_VERSION) < PyArray_GetNDArrayCVersion()) return false;
    PyArray_RUNTIME_VERSION = static_cast<int>(PyArray_GetNDArrayCFeatureVersion());
    if (NPY_FEATURE_VERSION > PyArray_RUNTIME_VERSION) return false;
    if (sizeof(Py_ssize_t) != sizeof(Py_intptr_t) && PyArray_RUNTIME_VERSION < NPY_2_0_API_VERSION) return false;
#if NPY_BYTE_ORDER == NPY_BIG_ENDIAN
    return PyArray_GetEndianness() == NPY_CPU_BIG;
#else
    return PyArray_GetEndianness() == NPY_CPU_LITTLE;
#endif
}

// Under load_lock, with the GIL: the API table and the owner type, published
// together. A module without a fitting table is remembered as unusable.
Api publish(PyObject* module) {
    PyObject* capsule = PyObject_GetAttrString(module, "_ARRAY_API");
    if (!capsule) {
        if (attempt_failed() == Api::interrupted) return Api::interrupted;
        return unusable();
    }
    void* table = PyCapsule_CheckExact(capsule) ? PyCapsule_GetPointer(capsule, nullptr) : nullptr;
    Py_DECREF(capsule);
    if (!table) {
        PyErr_Clear();
        return unusable();
    }
    PyArray_API = static_cast<void**>(table);
    if (!fits_this_build()) {
        PyArray_API = nullptr;
        return unusable();
    }
    owner_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&owner_spec));
    if (!owner_type) return attempt_failed();
    state.store(State::loaded, std::memory_order_release);
    return Api::loaded;
}

Api publish_once(PyObject* module) {
    std::unique_lock<std::mutex> lock(load_lock, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Waits without the GIL, which the publishing thread may need to finish
        // (and, without a GIL, detached, so that a collection can stop the world).
        Py_BEGIN_ALLOW_THREADS
        lock.lock();
        Py_END_ALLOW_THREADS
    }
    State s = state.load(std::memory_order_acquire);
    if (s != State::unloaded) return s == State::loaded ? Api::loaded : Api::missing;
    publishing = true;
    Api result = publish(module);
    publishing = false;
    return result;
}

int type_number(Element element) { return element == Element::float32 ? NPY_FLOAT : NPY_DOUBLE; }

// NumPy exports a float through DLPack by its width, so nanobind sees
// np.longdouble as float64 where it is 8 bytes wide (long double is double
// there) and refuses it where it is wider (NumPy exports no padded float).
bool longdouble_as_double(PyArrayObject* a) {
    return PyArray_DESCR(a)->type_num == NPY_LONGDOUBLE && PyArray_ITEMSIZE(a) == sizeof(double);
}

// Whether src is an exact ndarray, loading the API at the first one. Before
// the API is loaded only the type's name can say so; an array argument means
// NumPy is imported already, so loading is cheap then.
bool is_exact_ndarray(PyObject* src) {
    State s = state.load(std::memory_order_acquire);
    if (s != State::loaded &&
        (s == State::unusable || std::strcmp(Py_TYPE(src)->tp_name, "numpy.ndarray") != 0 || !available()))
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
        case NPY_DOUBLE: case NPY_LONGDOUBLE: return Dtype::float64;  // longdouble_as_double()
        case NPY_BYTE: case NPY_SHORT: case NPY_INT: case NPY_LONG: case NPY_LONGLONG:
            return size == 1 ? Dtype::int8 : size == 2 ? Dtype::int16 : size == 4 ? Dtype::int32 : Dtype::int64;
        default:
            return size == 1 ? Dtype::uint8 : size == 2 ? Dtype::uint16 : size == 4 ? Dtype::uint32 : Dtype::uint64;
    }
}

void fill(View& view, PyArrayObject* a, PyObject* converted) {
    view.data = PyArray_DATA(a);
    view.extents = Extents(PyArray_DIMS(a), static_cast<std::size_t>(PyArray_NDIM(a)));
    view.stride = PyArray_ITEMSIZE(a);
    view.row_stride = PyArray_NDIM(a) >= 2 ? PyArray_STRIDES(a)[0] : 0;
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

// Of the declared rank, aligned, writable and in the machine's byte order:
// what read_in_place reads itself rather than leave to nanobind.
bool behaved(PyArrayObject* a, int rank) {
    constexpr int flags = NPY_ARRAY_ALIGNED | NPY_ARRAY_WRITEABLE;
    return (rank < 0 || PyArray_NDIM(a) == rank) && (PyArray_FLAGS(a) & flags) == flags && PyArray_ISNOTSWAPPED(a);
}

// The second pass's reading of a converted argument where it lies: its
// elements at one stride (a matrix: at a row and a column stride), and the
// kernel reading all those the cast checks.
bool reads_where_it_lies(PyArrayObject* a, Element element, int rank, View& view) {
    std::ptrdiff_t stride;
    if (!one_stride(a, stride) && rank != 2) return false;
    fill(view, a, nullptr);
    view.stride = rank == 2 ? PyArray_STRIDES(a)[1] : stride;
    return reads_all_it_checks(view, a, element);
}

}  // namespace

Api load_api() noexcept {
    State s = state.load(std::memory_order_acquire);
    if (s != State::unloaded) return s == State::loaded ? Api::loaded : Api::missing;
    // Python code the publication runs on this thread (a module's __getattr__,
    // a finalizer) is served by nanobind rather than wait for itself.
    if (publishing) return Api::missing;
    // The import needs no lock of ours: Python's import lock runs NumPy's
    // initialisation once and makes a second importer wait for it.
    PyObject* module = import_multiarray();
    if (!module) return attempt_failed();
    Api api = publish_once(module);
    Py_DECREF(module);
    return api;
}

bool available() noexcept {
    // An argument cannot raise. It only loads once an ndarray exists, when the
    // import finds NumPy in sys.modules, and a failure is retried at the next array.
    Api api = load_api();
    if (api == Api::interrupted) PyErr_Clear();
    return api == Api::loaded;
}

Read read_in_place(PyObject* src, Element element, int rank, bool convert, bool reads_converted,
                   View& view) noexcept {
    if (!is_exact_ndarray(src)) return Read::not_handled;
    auto* a = reinterpret_cast<PyArrayObject*>(src);
    int type_num = PyArray_DESCR(a)->type_num;
    bool own_dtype =
        type_num == type_number(element) || (element == Element::float64 && longdouble_as_double(a));
    if (!own_dtype && !convert) return Read::refused;
    // What nanobind refuses (a wrong rank) or imports some other way is left to it.
    if (!behaved(a, rank)) return Read::not_handled;
    if (own_dtype && PyArray_IS_C_CONTIGUOUS(a)) {
        fill(view, a, nullptr);
        return Read::in_place;
    }
    // Not C-contiguous: without conversion nanobind refuses it too.
    if (!convert) return Read::refused;
    if (!convertible(type_num) && !longdouble_as_double(a)) return Read::not_handled;
    if (reads_converted && reads_where_it_lies(a, element, rank, view)) return Read::in_place;
    return cast_copy(src, element, view) ? Read::in_place : Read::refused;
}

bool read_converted_in_place(PyObject* src, Element element, int rank, View& view) noexcept {
    if (!is_exact_ndarray(src)) return false;
    auto* a = reinterpret_cast<PyArrayObject*>(src);
    int type_num = PyArray_DESCR(a)->type_num;
    // A C-contiguous float of either width is some overload's own dtype.
    bool some_own_dtype = type_num == NPY_FLOAT || type_num == NPY_DOUBLE || longdouble_as_double(a);
    if (some_own_dtype && PyArray_IS_C_CONTIGUOUS(a)) return false;
    if (!behaved(a, rank) || (!convertible(type_num) && !longdouble_as_double(a))) return false;
    return reads_where_it_lies(a, element, rank, view);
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
    return state.load(std::memory_order_acquire) == State::loaded && procs &&
           procs->bf_getbuffer == PyArray_Type.tp_as_buffer->bf_getbuffer;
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
