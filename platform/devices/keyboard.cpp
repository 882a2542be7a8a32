#include "platform/devices/keyboard.h"

namespace pc {

Keyboard8042::Keyboard8042(Clock& clock) : clock_(clock) {}

bool Keyboard8042::strike(KeyStroke stroke) {
    if (queue_.size() >= QUEUE_LIMIT) return false;
    queue_.push_back(stroke);
    clock_.noteActivity();
    if (!outputFull_) fillSoon(0);
    return true;
}

void Keyboard8042::fillSoon(Nanos delay) {
    if (clock_.pending(fillEvent_)) return;
    fillEvent_ = clock_.scheduleIn(delay, [this] { fill(); });
}

// Moves the next key into the output buffer, if the buffer is free and the keyboard may send.
void Keyboard8042::fill() {
    if (outputFull_ || queue_.empty() || !enabled_ || (commandByte_ & CCB_DISABLE)) return;
    outputStroke_ = queue_.front();
    queue_.pop_front();
    output_ = outputStroke_.kind == KeyStroke::Kind::CtrlBreak
                  ? SCAN_BREAK
                  : static_cast<uint8_t>(outputStroke_.code >> 8);
    outputIsKey_ = true;
    outputFull_ = true;
    updateIrq();
}

void Keyboard8042::updateIrq() {
    if (onIrq) onIrq(outputFull_ && outputIsKey_ && (commandByte_ & CCB_INT));
}

uint8_t Keyboard8042::ioRead(uint16_t offset) {
    if (offset == STATUS) {
        uint8_t status = STS_SYS | STS_INH;
        if (outputFull_) status |= STS_OBF;
        if (lastWriteCommand_) status |= STS_CMD;
        return status;
    }
    if (offset != DATA) return IoBus::FLOATING;
    if (!outputFull_) return output_;  // the last byte stays readable
    outputFull_ = false;
    if (outputIsKey_) lastRead_ = outputStroke_;
    outputIsKey_ = false;
    updateIrq();
    if (!queue_.empty()) fillSoon(STROKE_TIME);
    return output_;
}

void Keyboard8042::ioWrite(uint16_t offset, uint8_t value) {
    if (offset == COMMAND) {
        lastWriteCommand_ = true;
        switch (value) {
            case CMD_READ_CCB:
                // The answer replaces whatever waits in the output buffer; a key there goes
                // back to the head of the queue so that it is not lost.
                if (outputFull_ && outputIsKey_) queue_.push_front(outputStroke_);
                output_ = commandByte_;
                outputFull_ = true;
                outputIsKey_ = false;
                updateIrq();
                break;
            case CMD_WRITE_CCB:
                expectCcb_ = true;
                break;
            case CMD_DISABLE_KBD:
                enabled_ = false;
                break;
            case CMD_ENABLE_KBD:
                enabled_ = true;
                if (!outputFull_ && !queue_.empty()) fillSoon(STROKE_TIME);
                break;
            default:
                break;  // other controller commands (self-tests, A20, reset) are not modelled
        }
        return;
    }
    if (offset != DATA) return;
    lastWriteCommand_ = false;
    if (expectCcb_) {
        expectCcb_ = false;
        commandByte_ = value;
        updateIrq();
        if (!outputFull_ && !queue_.empty()) fillSoon(STROKE_TIME);
    }
    // Otherwise a byte for the keyboard itself (LEDs, rate): accepted and ignored.
}

}  // namespace pc
