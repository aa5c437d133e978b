#pragma once
// The spell service's checkers on Enchant-2 (here with the Hunspell dictionaries). Enchant checks one word
// at a time, so each text is cut into words by ICU's word breaks first; the ranges come back in UTF-16
// code units. Every object lives on the spell thread that made it.
#include <memory>

#include "app/spell/spell_service.hpp"

namespace mirelpad::app {

// None when Enchant cannot start.
std::unique_ptr<SpellBackend> make_enchant_backend();

}  // namespace mirelpad::app
