#include "module/bind_ops.h"

NB_MODULE(tarnwick_ml, m) {
    tarnwick::bind_ops<float>(m);
    tarnwick::bind_ops<double>(m);
}
