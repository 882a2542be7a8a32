#include "platform/host/serial/uart_plug.h"

#include "platform/machine/machine.h"

namespace pc::host {

StreamPlug::StreamPlug(SerialPort& port, std::unique_ptr<HostStream> stream)
    : port_(port), stream_(std::move(stream)), pacer_(port), pacing_(Machine::current().pacer()) {
    pacer_.onDelivered = [this] { refill(); };
    HostStream::Listener listener;
    listener.inputWaiting = [this] { refill(); };
    listener.modemChanged = [this](ModemInputs inputs) { port_.setModemInputs(inputs); };
    stream_->setListener(std::move(listener));
    port_.setModemInputs(stream_->modemInputs());
    refill();
}

StreamPlug::~StreamPlug() {
    stream_->shutdown();
}

void StreamPlug::unplugging() {
    stream_->shutdown();
    port_.setModemInputs(ModemInputs{});
}

void StreamPlug::transmitted(uint8_t data, const LineSettings&) {
    stream_->write(data);
    pacing_.noteOutput();  // a peer may answer: the machine keeps close to the wall clock
}

void StreamPlug::outputsChanged(const ModemOutputs& outputs) {
    stream_->setModemOutputs(outputs);
}

void StreamPlug::settingsChanged(const LineSettings& settings) {
    stream_->setLineSettings(settings);
}

void StreamPlug::refill() {
    // One character waits behind the one on the wire, so the next starts the moment the
    // previous arrives; the rest stays in the stream, where a full queue holds the peer back.
    if (pacer_.queued() > 0) return;
    LineChar c;
    if (stream_->read(c)) pacer_.push(c);
}

}  // namespace pc::host
