#pragma once

#include <atomic>

#include "plattform/Plattform.h"

class FalschePlattform : public vok::Plattform {
 public:
  std::string rechnerName() override { return name; }
  std::string benutzerName() override { return benutzer; }
  std::optional<std::string> plattformKennung() override { return kennung; }
  std::vector<std::string> bevorzugteSprachen() override { return sprachen; }
  bool bildschirmFrei() override { return bildschirm; }
  bool steuerungFrei() override { return steuerung; }

  std::string name = "Testrechner";
  std::string benutzer = "Test Person";
  std::optional<std::string> kennung = "ABC";
  std::vector<std::string> sprachen = {"de_DE.UTF-8"};
  std::atomic<bool> bildschirm = true;
  std::atomic<bool> steuerung = true;
};
