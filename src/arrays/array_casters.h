// How nanobind turns Python objects into InputArray and ResultArray into
// Python objects. The rendered type names are those of nanobind's own ndarray
// casters, so signatures and TypeError texts are the same by construction.
#pragma once

#include "arrays/arrays.h"
#include "arrays/buffer_check.h"

namespace tarnwick {

// What the first argument of a pair left for the second in the pass without
// conversion, written as its caster accepts it (after any Python code it ran).
enum class FirstArgument : std::uint8_t {
    other,      // imported by nanobind, whose caster the second pass runs again
    in_place,   // an exact ndarray read in place: nothing to run again
    converted,  // taken early, as the second pass would convert it
};
inline thread_local FirstArgument first_argument = FirstArgument::other;

}  // namespace tarnwick

namespace nanobind::detail {

template <class Decl, bool ReadsConverted, tarnwick::Position Pos>
struct type_caster<tarnwick::InputArray<Decl, ReadsConverted, Pos>> {
    using Imported = make_caster<Decl>;
    using Array = tarnwick::InputArray<Decl, ReadsConverted, Pos>;
    using FirstArgument = tarnwick::FirstArgument;
    NB_TYPE_CASTER(Array, Imported::Name)

    // The float overload of a pair, which the second pass tries first.
    static constexpr bool kPair = Pos != tarnwick::Position::any && ReadsConverted &&
                                  tarnwick::numpy_bridge::element_of<typename Value::Scalar>() ==
                                      tarnwick::numpy_bridge::Element::float32;

    // An exact ndarray that satisfies the declaration is read in place, one
    // nanobind refuses in the pass without conversion is refused at once, and
    // one nanobind would convert gets the same conversion and is read in place
    // (or is read where it lies, for a kernel that converts as it reads), all
    // without nanobind's DLPack round trips. Everything else gets
    // nanobind's own caster with the same flags, unless its buffer export
    // breaks the protocol where nanobind would crash on it.
    bool from_python(handle src, uint8_t flags, cleanup_list* cleanup) noexcept {
        namespace bridge = tarnwick::numpy_bridge;
        bridge::View view;
        bool convert = flags & (uint8_t)cast_flags::convert;
        FirstArgument first = FirstArgument::other;
        if constexpr (kPair && Pos == tarnwick::Position::second) {
            if (!convert) first = tarnwick::first_argument;
        }
        switch (bridge::read_in_place(src.ptr(), bridge::element_of<typename Value::Scalar>(), Value::rank, convert,
                                      ReadsConverted, view)) {
            case bridge::Read::in_place:
                value = Value(view, view.converted ? steal(view.converted) : borrow(src));
                return accepted(FirstArgument::in_place);
            case bridge::Read::refused:
                if constexpr (kPair) {
                    bool may = Pos == tarnwick::Position::first || first != FirstArgument::other;
                    if (!convert && may && take_early(src)) return accepted(FirstArgument::converted);
                }
                return false;
            case bridge::Read::not_handled:
                break;
        }
        // After an argument taken early, the second pass would not have run
        // nanobind's caster on this one in the pass without conversion.
        if (first == FirstArgument::converted) return false;
        // NumPy's own export keeps the protocol and is left unchecked.
        if (!bridge::exports_like_ndarray(src.ptr()) && !tarnwick::buffer_export_is_sound(src.ptr())) return false;
        Imported imported;
        if (!imported.from_python(src, flags, cleanup)) return false;
        value = Value(std::move(imported.value));
        return accepted(FirstArgument::other);
    }

private:
    bool accepted(FirstArgument how) {
        if constexpr (kPair && Pos == tarnwick::Position::first) tarnwick::first_argument = how;
        return true;
    }

    // In the pass without conversion, the float overload of a pair takes an
    // argument the second pass would convert as it reads it now, when no
    // overload takes it without conversion: the second pass would give this
    // overload the same call. Where its conversion meets a value NumPy's cast
    // could warn about, the operation passes the call on unchanged
    // (reading_converted). The first argument was taken so too, or read in
    // place: Python code nanobind's caster ran would run again in the second pass.
    bool take_early(handle src) {
        namespace bridge = tarnwick::numpy_bridge;
        bridge::View view;
        if (!bridge::read_converted_in_place(src.ptr(), bridge::Element::float32, Value::rank, view)) return false;
        value = Value(view, borrow(src), true);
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
        switch (bridge::load_api()) {
            case bridge::Api::loaded:
                return bridge::to_numpy(std::move(result.block_), bridge::element_of<T>(), Rank,
                                        result.shape_.data());
            case bridge::Api::interrupted:
                return handle();  // the block frees itself
            case bridge::Api::missing:
                break;
        }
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
