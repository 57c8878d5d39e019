// How nanobind turns Python objects into InputArray and ResultArray into
// Python objects. The rendered type names are those of nanobind's own ndarray
// casters, so signatures and TypeError texts are the same by construction.
#pragma once

#include "arrays/arrays.h"
#include "arrays/buffer_check.h"

namespace nanobind::detail {

template <class Decl>
struct type_caster<tarnwick::InputArray<Decl>> {
    using Imported = make_caster<Decl>;
    NB_TYPE_CASTER(tarnwick::InputArray<Decl>, Imported::Name)

    // An exact ndarray that satisfies the declaration is read in place, one
    // nanobind refuses in the pass without conversion is refused at once, and
    // one nanobind would convert gets the same conversion and is read in place,
    // all without nanobind's DLPack round trips. Everything else gets
    // nanobind's own caster with the same flags, unless its buffer export
    // breaks the protocol where nanobind would crash on it.
    bool from_python(handle src, uint8_t flags, cleanup_list* cleanup) noexcept {
        namespace bridge = tarnwick::numpy_bridge;
        bridge::View view;
        bool convert = flags & (uint8_t)cast_flags::convert;
        switch (bridge::read_in_place(src.ptr(), bridge::element_of<typename Value::Scalar>(), Value::rank, convert,
                                      view)) {
            case bridge::Read::in_place:
                value = Value(view, view.converted ? steal(view.converted) : borrow(src));
                return true;
            case bridge::Read::refused:
                return false;
            case bridge::Read::not_handled:
                break;
        }
        // NumPy's own export keeps the protocol and is left unchecked.
        if (!bridge::exports_like_ndarray(src.ptr()) && !tarnwick::buffer_export_is_sound(src.ptr())) return false;
        Imported imported;
        if (!imported.from_python(src, flags, cleanup)) return false;
        value = Value(std::move(imported.value));
        return true;
    }
};

template <class T, std::size_t Rank>
struct type_caster<tarnwick::ResultArray<T, Rank>> {
    using Value = tarnwick::ResultArray<T, Rank>;
    using Exported = ndarray<numpy, T, ndim<Rank>>;
    static constexpr auto Name = make_caster<Exported>::Name;
    template <typename T_>
    using Cast = movable_cast_t<T_>;

    static handle from_cpp(Value&& result, rv_policy policy, cleanup_list* cleanup) noexcept {
        namespace bridge = tarnwick::numpy_bridge;
        if (bridge::available())
            return bridge::to_numpy(std::move(result.block_), bridge::element_of<T>(), Rank, result.shape_.data());
        return nanobind_handover(std::move(result), policy, cleanup);
    }

    // NumPy is missing or does not fit: nanobind's own hand-over raises its
    // RuntimeError, and the capsule frees the buffer.
    static handle nanobind_handover(Value&& result, rv_policy policy, cleanup_list* cleanup) noexcept {
        void* data = result.block_.data();
        void* raw = result.block_.release();
        object owner = steal(PyCapsule_New(raw, nullptr, [](PyObject* c) {
            tarnwick::ResultBlock::free_block(PyCapsule_GetPointer(c, nullptr));
        }));
        if (!owner) {
            tarnwick::ResultBlock::free_block(raw);
            return handle();
        }
        try {
            Exported array(data, Rank, result.shape_.data(), owner);
            return make_caster<Exported>::from_cpp(array, policy, cleanup);
        } catch (...) {
            PyErr_NoMemory();  // the handle's allocation is all that can fail here
            return handle();
        }
    }
};

}  // namespace nanobind::detail
