// A keep-alive client for the black-box tests.
import net from 'node:net';

// One keep-alive connection that sends one request at a time and reads its answer, framed by
// content-length.
export class Client {
    constructor(socket) {
        this.socket = socket;
        this.buffer = Buffer.alloc(0);
        this.pending = undefined;
        socket.on('data', (d) => {
            this.buffer = this.buffer.length ? Buffer.concat([this.buffer, d]) : d;
            this.#deliver();
        });
        socket.on('error', (e) => this.pending?.reject(e));
        socket.on('close', () => this.pending?.reject(new Error('connection closed')));
    }

    static async open(socketPath) {
        const socket = net.createConnection(socketPath);
        await new Promise((resolve, reject) => {
            socket.once('connect', resolve);
            socket.once('error', reject);
        });
        return new Client(socket);
    }

    // Resolves to { status, body } of the answer; a HEAD answer has no body.
    send(bytes, { head = false } = {}) {
        return new Promise((resolve, reject) => {
            this.pending = { resolve, reject, head };
            this.socket.write(bytes);
        });
    }

    close() {
        this.socket.destroy();
    }

    #deliver() {
        if (!this.pending) return;
        const headEnd = this.buffer.indexOf('\r\n\r\n');
        if (headEnd < 0) return;
        const head = this.buffer.subarray(0, headEnd).toString('latin1');
        const length = this.pending.head ? 0 : Number(/\r\ncontent-length: (\d+)/.exec(head)[1]);
        if (this.buffer.length < headEnd + 4 + length) return;
        const status = Number(head.slice(9, 12));
        const body = this.buffer.subarray(headEnd + 4, headEnd + 4 + length).toString('latin1');
        this.buffer = this.buffer.subarray(headEnd + 4 + length);
        const { resolve } = this.pending;
        this.pending = undefined;
        resolve({ status, body });
    }
}
