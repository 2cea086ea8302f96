/*
 * Gives the plain string, number and bool items their behaviour: each constructor starts the value
 * at the default and records the type code that the getters check before they cast, while the
 * setters replace the value alone.
 */
#include "kernel/config/config.h"

CiStringConfigItem::CiStringConfigItem(std::string key, std::string_view defaultValue)
    : CiBaseConfigItem(std::move(key), -1, -1), value_(defaultValue), defaultValue_(defaultValue) {
    setType(CFG_TYPE_STRING);
}

int CiStringConfigItem::set(std::string_view value) {
    value_.assign(value);
    return 1;
}

CiNumberConfigItem::CiNumberConfigItem(std::string key, int32_t defaultValue, int32_t minimum,
                                       int32_t maximum)
    : CiBaseConfigItem(std::move(key), minimum, maximum),
      value_(defaultValue),
      defaultValue_(defaultValue) {
    setType(CFG_TYPE_NUMBER);
}

int CiNumberConfigItem::set(int32_t value) {
    if (value >= getMinimum() && value <= getMaximum()) {
        value_ = value;
        return 1;
    }
    // A refused number does not keep the previous value: with range 1 to 100 and default 10,
    // set(50) followed by set(101) leaves 10.
    value_ = defaultValue_;
    return 0;
}

const char* CiNumberConfigItem::text() {
    text_ = std::to_string(value_);
    return text_.c_str();
}

CiBoolConfigItem::CiBoolConfigItem(std::string key, bool defaultValue)
    : CiBaseConfigItem(std::move(key), -1, -1), value_(defaultValue), defaultValue_(defaultValue) {
    setType(CFG_TYPE_BOOL);
}

int CiBoolConfigItem::set(bool value) {
    value_ = value;
    return 1;
}
